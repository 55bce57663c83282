// The search keys of a text: the forms in which a catalogue field and a search
// value are compared, from strict to loose. Unicode case folding, normalization
// and the removal of accents come from utf8proc; the rules on top of it (one
// apostrophe, one dash, "&" as "and", the notes CD texts add) live here, in one
// place, so the import and the search compute the very same keys.
#pragma once

#include <string>
#include <string_view>

namespace lyricsd {

// Which field a text is: the loose stage drops different things from each.
enum class text_field { artist, album, title };

// The stages of a search, from strict to loose. A text that matches at one
// stage matches at every later one (each key is computed from the one before).
enum class match_stage { strict = 0, folded = 1, loose = 2 };
constexpr int stage_count = 3;

// The three keys of one text. Each is empty only when the text is empty or
// only spaces and tabs: a key never loosens a text into one that matches any.
struct text_keys {
    std::string strict;
    std::string folded;
    std::string loose;

    const std::string &at(match_stage stage) const;
};

// text without leading and trailing spaces and tabs.
std::string_view trim_spaces(std::string_view text);

// strict: leading and trailing spaces and tabs dropped, letters lower-cased
// one for one (Unicode's simple lower-case mapping: "É" to "é", "Σ" to "σ";
// "ß" stays). Bytes that are not valid UTF-8 stay as they are.
std::string strict_key(std::string_view text);

// folded: the strict key with Unicode case folding ("ß" to "ss"), compatibility
// normalization (NFKC: ligatures, full-width and other variant forms to their
// plain letters), combining marks removed ("é" to "e", "ά" to "α", "й" to "и"),
// default-ignorable characters (soft hyphen, zero-width space) removed, the
// letters without a decomposition folded by a table of their own ("ł" to "l",
// "ø" to "o", "đ" and "ð" to "d", "ħ" to "h", "ı" to "i", "ŧ" to "t", "æ" to
// "ae", "œ" to "oe", "þ" to "th"), every apostrophe and single quotation mark
// made "'", every double quotation mark made '"', every dash made "-", "&"
// made the word "and", and every run of white space one space, none at the
// ends. Invalid UTF-8 bytes count as U+FFFD. When this leaves nothing of a
// non-empty text (only marks, say), the folded key is the strict one.
std::string folded_key(std::string_view text);

// The three keys of text as field. loose is the folded key without what CD
// texts and tag editors add or drop:
// - artists: a guest ("Marten Oaks feat. Elsie Brandt" or "(with ...)"), a
//   leading "The " and a trailing ", The";
// - titles: a guest, and trailing notes of an edition, remaster, version, mix,
//   mono/stereo, live recording or bonus track (is_edition_note), in brackets
//   or after " - ";
// - albums: such trailing notes;
// then, for every field, the punctuation: apostrophes and full stops go
// ("Don't" to "dont", "R.E.M." to "rem"), other punctuation but "#", "%" and
// "@" becomes a space. When loosening leaves nothing ("(Live)", "The"), the
// loose key is the folded one.
text_keys search_keys(std::string_view text, text_field field);

// key as field without what the loose stage drops, as search_keys does to the
// folded key; key itself when that leaves nothing. On a strict key it tells
// whether two texts differ only in what the loose stage drops.
std::string loosen(const std::string &key, text_field field);

// Whether a trailing note (its folded text, without the brackets or the " - ")
// says which edition, remaster, version, mix or recording it is, so that a song
// with it is the song without it: a word of the note is one of the note words
// ("remastered 2011", "deluxe edition", "live at the bbc", "mono", "bonus track").
bool is_edition_note(std::string_view folded_note);

// Whether a bracketed note (folded, without its brackets) names a guest: it
// starts with "feat.", "feat", "ft.", "ft", "featuring" or "with".
bool is_guest_note(std::string_view folded_note);

} // namespace lyricsd
