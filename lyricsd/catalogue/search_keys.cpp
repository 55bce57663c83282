// The search keys of a text: the forms in which a catalogue field and a search
// value are compared, from strict to loose. Unicode case folding, normalization
// and the removal of accents come from utf8proc; the rules on top of it (one
// apostrophe, one dash, "&" as "and", the notes CD texts add) live here, in one
// place, so the import and the search compute the very same keys.
#include "catalogue/search_keys.h"

#include "utf8.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utf8proc.h>

namespace lyricsd {

namespace {

// NFKC with case folding, marks and default-ignorables removed, and utf8proc's
// lumping of look-alike punctuation: every space character to " ", every dash
// and the minus sign to "-", the typographic single quotes to "'".
constexpr auto fold_options = static_cast<utf8proc_option_t>(
    UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_IGNORE |
    UTF8PROC_STRIPMARK | UTF8PROC_LUMP);

// Apostrophes and quotation marks that lumping leaves apart, or that the
// compatibility mapping would turn into a space and a mark (the acute accent):
// mapped before normalization, so each becomes one of the two ASCII marks:
// ` ´ ʹ ʻ ʽ ˊ ˋ ‚ ‛ ′ ‵ ‹ › ＇ to ', and « » “ ” „ ‟ ″ ‶ 〝 〞 〟 ＂ to ".
struct mark_fold {
    char32_t mark;
    char32_t plain;
};
constexpr mark_fold quote_folds[] = {
    {0x0060, '\''}, {0x00B4, '\''}, {0x02B9, '\''}, {0x02BB, '\''}, {0x02BD, '\''}, {0x02CA, '\''},
    {0x02CB, '\''}, {0x201A, '\''}, {0x201B, '\''}, {0x2032, '\''}, {0x2035, '\''}, {0x2039, '\''},
    {0x203A, '\''}, {0xFF07, '\''}, {0x00AB, '"'},  {0x00BB, '"'},  {0x201C, '"'},  {0x201D, '"'},
    {0x201E, '"'},  {0x201F, '"'},  {0x2033, '"'},  {0x2036, '"'},  {0x301D, '"'},  {0x301E, '"'},
    {0x301F, '"'},  {0xFF02, '"'},
};

// Letters that Unicode gives no decomposition, so removing marks leaves them:
// folded to the Latin letters they are written with where the font lacks them.
// Case folding runs first, so only the small letters are listed.
struct letter_fold {
    char32_t letter;
    const char *plain;
};
constexpr letter_fold letter_folds[] = {
    {0x00E6, "ae"}, // æ
    {0x00F0, "d"},  // ð
    {0x00F8, "o"},  // ø
    {0x00FE, "th"}, // þ
    {0x0111, "d"},  // đ
    {0x0127, "h"},  // ħ
    {0x0131, "i"},  // ı
    {0x0142, "l"},  // ł
    {0x0153, "oe"}, // œ
    {0x0167, "t"},  // ŧ
};

// The words that make a trailing note an edition, remaster, version, mix,
// mono/stereo, live or bonus note (folded, so "Versión" is "version").
constexpr std::string_view edition_note_words[] = {
    "bonus",    "deluxe",     "edit",        "edition",   "live",  "mix",     "mixed",  "mono",
    "remaster", "remastered", "remastering", "remasters", "remix", "remixed", "stereo", "version",
};

// The words that start a guest note; "with" only counts inside brackets.
constexpr std::string_view guest_words[] = {"feat.", "feat", "ft.", "ft", "featuring", "with"};
// The guest words that count without brackets ("Marten Oaks feat. Elsie Brandt").
constexpr std::string_view bare_guest_words[] = {" feat. ", " ft. ", " featuring "};

bool is_white_space(char32_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0x2028 || c == 0x2029;
}

utf8proc_int32_t fold_quote(utf8proc_int32_t c, void *)
{
    for (const mark_fold &fold : quote_folds)
        if (static_cast<utf8proc_int32_t>(fold.mark) == c)
            return static_cast<utf8proc_int32_t>(fold.plain);
    return c;
}

const char *folded_letter(char32_t c)
{
    for (const letter_fold &fold : letter_folds)
        if (fold.letter == c)
            return fold.plain;
    return nullptr;
}

// text with every invalid UTF-8 sequence as U+FFFD, which utf8proc accepts.
std::string valid_utf8(std::string_view text)
{
    if (codec::is_valid_utf8(text))
        return std::string(text);
    std::string valid;
    for (std::size_t pos = 0; pos < text.size();)
        codec::utf8_append(&valid, codec::utf8_decode_or_replace(text, &pos));
    return valid;
}

// utf8proc's normalization of text (valid UTF-8) with fold_options.
std::string normalize(const std::string &text)
{
    utf8proc_uint8_t *mapped = nullptr;
    utf8proc_ssize_t size = utf8proc_map_custom(
        reinterpret_cast<const utf8proc_uint8_t *>(text.data()),
        static_cast<utf8proc_ssize_t>(text.size()), &mapped, fold_options, fold_quote, nullptr);
    if (size < 0) {
        if (size == UTF8PROC_ERROR_NOMEM)
            throw std::bad_alloc();
        throw std::runtime_error(std::string("search key: ") + utf8proc_errmsg(size));
    }
    std::string normalized(reinterpret_cast<const char *>(mapped), static_cast<std::size_t>(size));
    std::free(mapped);
    return normalized;
}

// Words separated by anything but letters and digits (bytes of other scripts
// count as letters), for reading notes.
template <typename Visit> bool any_note_word(std::string_view note, Visit visit)
{
    std::size_t pos = 0;
    while (pos < note.size()) {
        auto is_word_byte = [&](std::size_t i) {
            auto c = static_cast<unsigned char>(note[i]);
            return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        };
        while (pos < note.size() && !is_word_byte(pos))
            ++pos;
        std::size_t end = pos;
        while (end < note.size() && is_word_byte(end))
            ++end;
        if (end > pos && visit(note.substr(pos, end - pos)))
            return true;
        pos = end;
    }
    return false;
}

std::string_view trim_end_spaces(std::string_view text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// Splits a trailing bracketed note off text: "Song (Live)" gives "Song" and
// "Live". Returns false when text does not end with a closed bracket.
bool split_bracket_note(std::string_view text, std::string_view &before, std::string_view &note)
{
    if (text.empty())
        return false;
    char close = text.back();
    char open = close == ')' ? '(' : close == ']' ? '[' : close == '}' ? '{' : '\0';
    if (open == '\0')
        return false;
    int depth = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == close)
            ++depth;
        else if (text[i] == open && --depth == 0) {
            before = trim_end_spaces(text.substr(0, i));
            note = text.substr(i + 1, text.size() - i - 2);
            return true;
        }
    }
    return false;
}

// Splits the part after the last " - " off text: "Song - Live" gives "Song"
// and "Live".
bool split_dash_note(std::string_view text, std::string_view &before, std::string_view &note)
{
    std::size_t dash = text.rfind(" - ");
    if (dash == std::string_view::npos)
        return false;
    before = text.substr(0, dash);
    note = text.substr(dash + 3);
    return true;
}

// text without a guest named without brackets, or text itself.
std::string_view cut_bare_guest(std::string_view text)
{
    std::size_t cut = std::string_view::npos;
    for (std::string_view word : bare_guest_words)
        cut = std::min(cut, text.find(word));
    return cut == std::string_view::npos ? text : text.substr(0, cut);
}

// The folded text without the notes and guests that field may carry.
std::string_view drop_notes(std::string_view text, text_field field)
{
    bool notes = field != text_field::artist;
    bool guests = field != text_field::album;
    for (;;) {
        std::string_view before, note;
        if (split_bracket_note(text, before, note) &&
            ((notes && is_edition_note(note)) || (guests && is_guest_note(note)))) {
            text = before;
            continue;
        }
        if (notes && split_dash_note(text, before, note) && is_edition_note(note)) {
            text = before;
            continue;
        }
        std::string_view without_guest = guests ? cut_bare_guest(text) : text;
        if (without_guest.size() == text.size())
            return text;
        text = without_guest;
    }
}

std::string_view drop_article(std::string_view artist)
{
    constexpr std::string_view leading = "the ";
    constexpr std::string_view trailing = ", the";
    if (artist.size() > trailing.size() &&
        artist.substr(artist.size() - trailing.size()) == trailing)
        return artist.substr(0, artist.size() - trailing.size());
    if (artist.size() > leading.size() && artist.substr(0, leading.size()) == leading)
        return artist.substr(leading.size());
    return artist;
}

bool is_punctuation(char32_t c)
{
    if (c == '#' || c == '%' || c == '@')
        return false;
    utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category >= UTF8PROC_CATEGORY_PC && category <= UTF8PROC_CATEGORY_PO;
}

// text with apostrophes and full stops removed, other punctuation as spaces,
// one space between words.
std::string drop_punctuation(std::string_view text)
{
    std::string plain;
    bool space = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        char32_t c = codec::utf8_decode_or_replace(text, &pos);
        if (c == '\'' || c == '.')
            continue;
        if (c == ' ' || is_punctuation(c)) {
            space = true;
            continue;
        }
        if (space && !plain.empty())
            plain += ' ';
        space = false;
        plain.append(text.substr(start, pos - start));
    }
    return plain;
}

// The folded key of a strict key (see folded_key).
std::string fold_strict_key(const std::string &strict)
{
    if (strict.empty())
        return strict;
    std::string normalized = normalize(valid_utf8(strict));
    std::string folded;
    folded.reserve(normalized.size());
    bool space = false;
    auto put = [&](std::string_view piece) {
        if (space && !folded.empty())
            folded += ' ';
        space = false;
        folded.append(piece);
    };
    for (std::size_t pos = 0; pos < normalized.size();) {
        std::size_t start = pos;
        char32_t c = codec::utf8_decode_or_replace(normalized, &pos);
        if (is_white_space(c)) {
            space = true;
        } else if (c == '&') {
            space = true;
            put("and");
            space = true;
        } else if (const char *plain = folded_letter(c)) {
            put(plain);
        } else {
            put(std::string_view(normalized).substr(start, pos - start));
        }
    }
    return folded.empty() ? strict : folded;
}

bool is_space_or_tab(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string_view trim_spaces(std::string_view text)
{
    while (!text.empty() && is_space_or_tab(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space_or_tab(text.back()))
        text.remove_suffix(1);
    return text;
}

const std::string &text_keys::at(match_stage stage) const
{
    return stage == match_stage::strict ? strict : stage == match_stage::folded ? folded : loose;
}

std::string strict_key(std::string_view text)
{
    text = trim_spaces(text);
    std::string key;
    key.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        char32_t c = codec::utf8_decode_or_replace(text, &pos);
        auto lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
        if (lower == c)
            key.append(text.substr(start, pos - start)); // keeps invalid bytes as they were
        else
            codec::utf8_append(&key, lower);
    }
    return key;
}

std::string folded_key(std::string_view text)
{
    return fold_strict_key(strict_key(text));
}

text_keys search_keys(std::string_view text, text_field field)
{
    text_keys keys;
    keys.strict = strict_key(text);
    keys.folded = fold_strict_key(keys.strict);
    keys.loose = loosen(keys.folded, field);
    return keys;
}

std::string loosen(const std::string &key, text_field field)
{
    std::string_view rest = drop_notes(key, field);
    if (field == text_field::artist)
        rest = drop_article(rest);
    std::string loose = drop_punctuation(rest);
    return loose.empty() ? key : loose;
}

bool is_edition_note(std::string_view folded_note)
{
    return any_note_word(folded_note, [](std::string_view word) {
        return std::find(std::begin(edition_note_words), std::end(edition_note_words), word) !=
               std::end(edition_note_words);
    });
}

bool is_guest_note(std::string_view folded_note)
{
    std::string_view first = folded_note.substr(0, folded_note.find(' '));
    return std::find(std::begin(guest_words), std::end(guest_words), first) !=
           std::end(guest_words);
}

} // namespace lyricsd
