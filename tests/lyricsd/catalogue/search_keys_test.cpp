// The search keys of texts as CDs, tag editors and catalogues spell them (one
// row per spelling rule, in several languages and scripts), the note words,
// and the matcher's stages and ranks built on the keys.
#include "catalogue/matching.h"
#include "catalogue/search_keys.h"
#include "show_bytes.h"

#include <gtest/gtest.h>

using namespace lyricsd;

namespace {

// These short names let each row below name its field. The field matters to the loose key: "The
// Lamplighters" as an artist becomes "lamplighters", while "The Long Road North" as a title keeps
// its article.
constexpr text_field artist = text_field::artist;
constexpr text_field album = text_field::album;
constexpr text_field title = text_field::title;

// Each row puts one text through search_keys and checks all three keys, so a row shows both the
// stage at which its rule acts and the stages that leave the text alone. "Straße" changes at
// folded and then stays "strasse"; "The Lamplighters" is the same in strict and folded and changes
// only at loose.
TEST(SearchKeys, EachSpellingRule)
{
    struct row {
        // Printed by SCOPED_TRACE on a failure, so keep it different from row to row.
        const char *rule;
        const char *text;
        text_field field;
        // Strict trims the ends and lower-cases, but keeps marks, punctuation and the spaces
        // inside: the two spaces in "Roll  Tide" are still there, and become one only in folded.
        const char *strict;
        // Folded rewrites characters but keeps most punctuation. An & becomes the word "and" with
        // spaces around it even inside a word, so "AT&T" gives "at and t".
        const char *folded;
        // Loose starts from the folded form. A dash parts words ("jude-now" gives "jude now"),
        // while apostrophes and full stops vanish without a gap ("r.e.m.!" gives "rem"). When
        // nothing would be left, the folded key stands: "(Live)" stays "(live)" and the artist
        // "The" stays "the".
        const char *loose;
    };
    // Rows are grouped by the first key their rule changes. When adding bytes with \x, remember
    // that the escape takes in every hex digit after it, so text beginning with a digit or a to f
    // has to start a new string literal.
    const row rows[] = {
        // strict: trimmed, lower-cased letter for letter
        {"trim, case (French)", "  Café NOIR\t", title, "café noir", "cafe noir", "cafe noir"},
        {"case of Windows-1252 capitals", "ŠŒŽŸ", title, "šœžÿ", "soezy", "soezy"},
        {"invalid bytes stay in strict", "bad\xFF", title, "bad\xFF", "bad\xEF\xBF\xBD",
         "bad\xEF\xBF\xBD"},
        // folded: full case folding, marks removed
        {"ß to ss (German)", "Straße", title, "straße", "strasse", "strasse"},
        {"umlaut (German)", "Über den Wolken", title, "über den wolken", "uber den wolken",
         "uber den wolken"},
        {"ñ and ¿? (Spanish)", "¿Dónde Está el Señor?", title, "¿dónde está el señor?",
         "¿donde esta el senor?", "donde esta el senor"},
        {"ł and ź (Polish)", "Łódź Źle", title, "łódź źle", "lodz zle", "lodz zle"},
        {"æ, ø, å (Danish)", "Ærø Blåbær Øl", title, "ærø blåbær øl", "aero blabaer ol",
         "aero blabaer ol"},
        {"tonos and final sigma (Greek)", "Καλημέρα ΣΟΥ Άνθρωπος", title, "καλημέρα σου άνθρωπος",
         "καλημερα σου ανθρωποσ", "καλημερα σου ανθρωποσ"},
        {"ё and й (Cyrillic)", "Ёлка ЗИМОЙ", title, "ёлка зимой", "елка зимои", "елка зимои"},
        {"letters without a decomposition", "Đorđe Þór ÐÓ Ħal Ŧo Œuvre", title,
         "đorđe þór ðó ħal ŧo œuvre", "dorde thor do hal to oeuvre", "dorde thor do hal to oeuvre"},
        {"compatibility forms", "ﬁre Ｗａｌｋ №９", title, "ﬁre ｗａｌｋ №９", "fire walk no9",
         "fire walk no9"},
        {"ignorable characters", "Pa\u00ADper Ki\u200Btes", title, "pa\u00ADper ki\u200Btes",
         "paper kites", "paper kites"},
        {"apostrophes", "The Ferryman\u2019s l\u00B4Amour `n\u2018", title,
         "the ferryman\u2019s l\u00B4amour `n\u2018", "the ferryman's l'amour 'n'",
         "the ferrymans lamour n"},
        {"quotation marks (German, French)", "\u201EHallo\u201C \u00ABSalut\u00BB", title,
         "\u201Ehallo\u201C \u00absalut\u00bb", "\"hallo\" \"salut\"", "hallo salut"},
        {"dashes", "Hey \u2013 Jude\u2014Now \u2212 1", title, "hey \u2013 jude\u2014now \u2212 1",
         "hey - jude-now - 1", "hey jude now 1"},
        {"runs of spaces", "Rock\u00A0 \t Roll  Tide", title, "rock\u00A0 \t roll  tide",
         "rock roll tide", "rock roll tide"},
        {"& and \"and\"", "Rock & Roll/AT&T", title, "rock & roll/at&t", "rock and roll/at and t",
         "rock and roll at and t"},
        {"only marks keep their strict key", "\u0301\u0301", title, "\u0301\u0301", "\u0301\u0301",
         "\u0301\u0301"},
        // loose, artists: article and guests
        {"leading The", "The Lamplighters", artist, "the lamplighters", "the lamplighters",
         "lamplighters"},
        {"trailing , The", "Lamplighters, The", artist, "lamplighters, the", "lamplighters, the",
         "lamplighters"},
        {"an artist The stays", "The", artist, "the", "the", "the"},
        {"The only on artists", "The Long Road North", title, "the long road north",
         "the long road north", "the long road north"},
        {"guest feat.", "Marten Oaks feat. Elsie Brandt", artist, "marten oaks feat. elsie brandt",
         "marten oaks feat. elsie brandt", "marten oaks"},
        {"guest ft. and featuring", "Los Lobos Ft. Ana & Featuring Bo", artist,
         "los lobos ft. ana & featuring bo", "los lobos ft. ana and featuring bo", "los lobos"},
        {"guest with, in brackets", "Marten Oaks (with Elsie Brandt)", artist,
         "marten oaks (with elsie brandt)", "marten oaks (with elsie brandt)", "marten oaks"},
        {"with outside brackets stays", "Marten Oaks with Elsie", artist, "marten oaks with elsie",
         "marten oaks with elsie", "marten oaks with elsie"},
        // loose, titles and albums: trailing notes and punctuation
        {"remaster note", "Salt on the Window (Remastered 2011)", title,
         "salt on the window (remastered 2011)", "salt on the window (remastered 2011)",
         "salt on the window"},
        {"note after a dash", "Salt on the Window \u2013 2011 Remaster", title,
         "salt on the window \u2013 2011 remaster", "salt on the window - 2011 remaster",
         "salt on the window"},
        {"several notes and a guest", "Song [feat. X] (Live) {Mono}", title,
         "song [feat. x] (live) {mono}", "song [feat. x] (live) {mono}", "song"},
        {"bare guest in a title", "Song ft. X (Bonus Track)", title, "song ft. x (bonus track)",
         "song ft. x (bonus track)", "song"},
        {"version note (Spanish)", "Quiéreme (Versión Acústica)", title,
         "quiéreme (versión acústica)", "quiereme (version acustica)", "quiereme"},
        {"version note (German)", "Atemlos (Live-Version)", title, "atemlos (live-version)",
         "atemlos (live-version)", "atemlos"},
        {"live note (French)", "Je Reviens - Live à l'Olympia", title,
         "je reviens - live à l'olympia", "je reviens - live a l'olympia", "je reviens"},
        {"edition note on an album", "Porch Songs (Deluxe Edition)", album,
         "porch songs (deluxe edition)", "porch songs (deluxe edition)", "porch songs"},
        {"no guest on albums", "Duets (feat. Everyone)", album, "duets (feat. everyone)",
         "duets (feat. everyone)", "duets feat everyone"},
        {"no notes on artists", "Band (Live)", artist, "band (live)", "band (live)", "band live"},
        {"other notes stay", "Overture (Reprise)", title, "overture (reprise)",
         "overture (reprise)", "overture reprise"},
        {"a note alone stays folded", "(Live)", title, "(live)", "(live)", "(live)"},
        {"punctuation only stays folded", "...!", title, "...!", "...!", "...!"},
        {"apostrophes and full stops go", "Don't Stop, R.E.M.!", title, "don't stop, r.e.m.!",
         "don't stop, r.e.m.!", "dont stop rem"},
        {"#, % and @ stay", "#1 100% @Home", title, "#1 100% @home", "#1 100% @home",
         "#1 100% @home"},
        {"empty", " \t ", title, "", "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.rule);
        text_keys keys = search_keys(r.text, r.field);
        // Both sides go through show_bytes, so the table holds the raw keys, not their shown form.
        EXPECT_EQ(show_bytes(keys.strict), show_bytes(r.strict));
        EXPECT_EQ(show_bytes(keys.folded), show_bytes(r.folded));
        EXPECT_EQ(show_bytes(keys.loose), show_bytes(r.loose));
        // The single-key functions take no field, so agreeing with search_keys on artist, album
        // and title rows alike also shows that the field has no effect on strict and folded. The
        // loose key has no such check because it depends on the field.
        EXPECT_EQ(strict_key(r.text), keys.strict);
        EXPECT_EQ(folded_key(r.text), keys.folded);
    }
}

// The note is given as it reads inside its brackets or after its dash, already in lower case.
// Whole words decide: "live at the bbc" is an edition note but "alive" is not, and "with elsie"
// names a guest but "without you" does not.
TEST(SearchKeys, NoteWords)
{
    struct row {
        const char *note;
        bool edition;
        // Tells only what the words say, not where they stood. That "with" counts inside brackets
        // alone is checked above, where "Marten Oaks with Elsie" keeps its guest. A note with both
        // flags false stays in the loose key, as "reprise" does.
        bool guest;
    };
    const row rows[] = {
        {"remastered 2011", true, false},
        {"2009 remaster", true, false},
        {"deluxe edition", true, false},
        {"live at the bbc", true, false},
        {"mono", true, false},
        {"stereo mix", true, false},
        {"bonus track", true, false},
        {"radio edit", true, false},
        {"album version", true, false},
        {"live-version", true, false},
        {"reprise", false, false},
        {"acoustic", false, false},
        {"alive", false, false},
        {"part 2", false, false},
        {"feat. elsie", false, true},
        {"ft elsie", false, true},
        {"featuring elsie", false, true},
        {"with elsie", false, true},
        {"without you", false, false},
        {"", false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(is_edition_note(r.note), r.edition);
        EXPECT_EQ(is_guest_note(r.note), r.guest);
    }
}

// A match is only as strict as its weakest value. In "an edition note" the album is equal letter
// for letter, but the artist and title agree only in their loose keys, so the whole song matches
// at stage 2.
TEST(Matching, StagesAndRanks)
{
    struct row {
        const char *what;
        const char *song[3];  // artist, album, title
        // A value that is empty or only spaces matches any song and adds nothing to the counts.
        const char *query[3]; // artist, album, song
        // The number of the match_stage: 0 strict, 1 folded, 2 loose.
        int stage;            // -1: no match
        // How many values failed to match on their strict keys. In "no accent" the album and the
        // title both differ by an accent, which makes 2.
        int loosened;
        // How many of those needed the loose key. In "accent and article" the title already
        // matches folded, & against "and", and only the artist needs loose: 2 loosened, 1 loose.
        int loose;
        // How many of the loose matches differ in spelling besides the note. "Señor" against
        // "Senor (Live)" counts 1; "Senor" against the same query counts 0.
        int folded_loose;
    };
    // Rows with stage -1 have no rank, so their zeros are never compared. The last row guards the
    // fallback to the folded key: were "(Live)" loosened to nothing, it would pass for a value not
    // given and match every song.
    const row rows[] = {
        {"same",
         {"Mira Castell", "Rue des Étoiles", "Café Noir"},
         {"mira castell", "RUE DES ÉTOILES", " Café Noir "},
         0,
         0,
         0,
         0},
        {"empty values match",
         {"Mira Castell", "Rue des Étoiles", "Café Noir"},
         {"", " ", "café noir"},
         0,
         0,
         0,
         0},
        {"no accent",
         {"Mira Castell", "Rue des Étoiles", "Café Noir"},
         {"Mira Castell", "Rue des Etoiles", "Cafe Noir"},
         1,
         2,
         0,
         0},
        {"an edition note",
         {"The Lamplighters", "Harbour Lights", "Salt on the Window"},
         {"Lamplighters", "Harbour Lights", "Salt on the Window (Remastered 2011)"},
         2,
         2,
         2,
         0},
        {"accent and article",
         {"The Lamplighters", "Harbour Lights", "Rock & Roll Tide"},
         {"Lamplighters", "Harbour Lights", "Rock and Roll Tide"},
         2,
         2,
         1,
         0},
        {"a note and an accent",
         {"Los Caminos", "Plaza", "Señor"},
         {"Los Caminos", "Plaza", "Senor (Live)"},
         2,
         1,
         1,
         1},
        {"a note only",
         {"Los Caminos", "Plaza", "Senor"},
         {"Los Caminos", "Plaza", "Senor (Live)"},
         2,
         1,
         1,
         0},
        {"another title",
         {"Mira Castell", "Rue des Étoiles", "Café Noir"},
         {"Mira Castell", "", "Café Blanc"},
         -1,
         0,
         0,
         0},
        {"a word more", {"X", "Y", "Blue"}, {"X", "Y", "Blue Moon"}, -1, 0, 0, 0},
        {"words turned", {"X", "Y", "Blue Moon"}, {"X", "Y", "Moon Blue"}, -1, 0, 0, 0},
        {"a note that is no edition",
         {"X", "Y", "Overture"},
         {"X", "Y", "Overture (Reprise)"},
         -1,
         0,
         0,
         0},
        {"another artist",
         {"Hollis Wren", "Porch Songs", "Don't Wait Up"},
         {"Marten Oaks", "Porch Songs", "Don't Wait Up"},
         -1,
         0,
         0,
         0},
        {"a loosened-away value", {"The", "Y", "Song"}, {"", "", "(Live)"}, -1, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        song_keys song = song_search_keys(r.song[0], r.song[1], r.song[2]);
        // The final true asks for an exact search, the kind that rank_song serves.
        std::optional<song_rank> rank =
            rank_song(song, query_search_keys({r.query[0], r.query[1], r.query[2], true}));
        // A wrong answer here ends the whole test, so the rows after it are not run.
        ASSERT_EQ(rank.has_value(), r.stage >= 0);
        if (rank) {
            EXPECT_EQ(static_cast<int>(rank->stage), r.stage);
            EXPECT_EQ(rank->loosened_fields, r.loosened);
            EXPECT_EQ(rank->loose_fields, r.loose);
            EXPECT_EQ(rank->folded_loose_fields, r.folded_loose);
        }
    }
}

// Every word of the value must be a whole word of the field, in any order: "NOIR cafe" is found in
// "Café Noir", "noi" is not.
TEST(Matching, WordsOfTheFoldedKeys)
{
    struct row {
        const char *field;
        // An empty value asks for no words and so matches.
        const char *value;
        bool matches;
    };
    // Commas and exclamation marks are not part of a word, but an apostrophe is, so "don" misses
    // "Don't". A lone & finds "Rock & Roll Tide" because folding turns both into "and".
    const row rows[] = {
        {"Café Noir", "noir", true},
        {"Café Noir", "NOIR cafe", true},
        {"Café Noir", "noi", false},
        {"Café Noir", "noir blanc", false},
        {"Café Noir", "", true},
        {"Rock & Roll Tide", "roll tide", true},
        {"Rock & Roll Tide", "&", true},
        {"Rock & Roll Tide", "and", true},
        {"Hello, World!", "world hello", true},
        {"The Ferryman's Daughter", "ferryman\u2019s", true},
        {"Don't Wait Up", "don", false},
        {"Straße", "STRASSE", true},
    };
    for (const row &r : rows) {
        // The std::string is needed because two C strings cannot be joined with +.
        SCOPED_TRACE(std::string(r.field) + " / " + r.value);
        // has_words compares keys, not typed text, so both sides are folded first; that is what
        // lets "STRASSE" find "Straße" and a curly apostrophe find a straight one.
        EXPECT_EQ(has_words(folded_key(r.field), folded_key(r.value)), r.matches);
    }
}

} // namespace
