// Lyrics from outside sources: the text normalizer (encodings, line ends,
// blank runs) and the LRC reader (ID tags, time tags of each shape, repeated
// lines, word tags, time order, verse breaks).
#include "import/lrc.h"
#include "import/lyrics_text.h"
#include "show_bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace lyricsd;

namespace {

// Runs tables of input against the text expected from it. Raw bytes go through text_as_utf8 first
// and normalize_lyrics second, so the layout rules work on UTF-8 whatever the source encoding was.
// The LRC tests call parse_lrc and look at different parts of its one result: plain lyrics, synced
// lyrics with the length, and names with the timed flag.
TEST(LyricsText, EncodingAndLayout)
{
    struct row {
        const char *name;
        std::string bytes;
        std::string lyrics;
    };
    // The encoding is chosen for the whole text: in the third row one stray \xE9 makes the valid
    // UTF-8 pair C3 A9 read as two Windows-1252 characters, "Ã©". Control characters go before
    // blank lines are judged, so a line holding only \x1B counts as blank and vanishes at the end.
    // Some literals are split after a hex escape because C++ would take a following b or C as
    // another hex digit.
    const row rows[] = {
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF"
         "Café\n",
         "Café\n"},
        {"Windows-1252", "Caf\xE9 \x93noir\x94\n", "Café “noir”\n"},
        {"one bad byte makes the whole text Windows-1252", "Café \xE9t\xC3\xA9",
         "CafÃ© ét\xC3\x83\xC2\xA9\n"},
        {"CR LF, lone CR, no final line end", "a\r\nb\rc", "a\nb\nc\n"},
        {"trailing blanks go, leading ones stay", "  a \t\n\tb  \n", "  a\n\tb\n"},
        {"blank runs become one break, none at the ends", "\n \n\na\n\n \t\n\nb\n\n\n", "a\n\nb\n"},
        {"control characters dropped",
         "a\x01"
         "b\x7F\n\x1B\n",
         "ab\n"},
        {"nothing visible", " \r\n\t\n", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(show_bytes(normalize_lyrics(text_as_utf8(r.bytes))), show_bytes(r.lyrics));
    }
    // A name ends at the first line break; the control character is dropped without leaving a gap.
    EXPECT_EQ(normalize_name("  Mira\x01 Castell \t\r\nsecond line"), "Mira Castell");
}

TEST(Lrc, LinesToText)
{
    struct row {
        const char *name;
        std::string lrc;
        std::string lyrics;
    };
    // A tag that repeats a line gives it one place per time: Chorus at 1 and 5 seconds surrounds
    // Verse at 3. Untimed text moves with the timed line before it, so it follows b after sorting.
    // Two empty timed lines in a row still make one break. Removing <00:01.50> leaves a space from
    // either side, of which one stays. Seconds of one digit or fractions of four make a tag plain
    // text.
    const row rows[] = {
        {"time tag shapes",
         "[00:01]one\n[00:02.5]two\n[00:03.25]three\n[00:04:50]four\n"
         "[00:05.125]five\n[100:00.00]last\n",
         "one\ntwo\nthree\nfour\nfive\nlast\n"},
        {"lines sorted by time, file order between equal times",
         "[00:03.00]c\n[00:01.00]a\n[00:02.00]b1\n[00:02.00]b2\n", "a\nb1\nb2\nc\n"},
        {"several time tags repeat the line", "[00:01.00][00:05.00]Chorus\n[00:03.00]Verse\n",
         "Chorus\nVerse\nChorus\n"},
        {"empty timed line ends a verse", "[00:01]a\n[00:02]b\n[00:03]\n[00:04]  \n[00:05]c\n",
         "a\nb\n\nc\n"},
        {"word tags removed", "[00:01.00]<00:01.00>Hel<00:01.20>lo <00:01.50> world<00:02.00>\n",
         "Hello world\n"},
        {"angle brackets that are no time stay", "[00:01]a <b> c\n", "a <b> c\n"},
        {"ID tags and other tags dropped",
         "[ar:A]\n[offset:+250]\n[by:someone]\n[length: 03:10]\n[re:tool]\n[#:note]\n"
         "[00:01]la\n",
         "la\n"},
        {"untimed text stays after the line before it", "[00:02]b\nuntimed\n[00:01]a\n",
         "a\nb\nuntimed\n"},
        {"square brackets that are no tag are text", "[Chorus]\n[00:01]la\n", "[Chorus]\nla\n"},
        {"bad times are text", "[0:1]x\n[00:1a]y\n[00:01.1234]z\n",
         "[0:1]x\n[00:1a]y\n[00:01.1234]z\n"},
        {"CR LF and spaces around tags", "  [00:01.00]  a  \r\n[00:02.00]b\r\n", "a\nb\n"},
        {"only tags", "[ti:T]\n[00:01]\n", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(show_bytes(parse_lrc(r.lrc).lyrics), show_bytes(r.lyrics));
    }
}

TEST(Lrc, SyncedText)
{
    struct row {
        const char *name;
        std::string lrc;
        std::string synced;
        long long length_ms;
    };
    // Times are rounded to hundredths, halves up: 4.125 and 4.126 seconds both become 04.13. The
    // offset is subtracted: +1500 ms moves 2.00 to 0.50 and stops 1.00 at zero, while -250 ms
    // moves 1.00 to 1.25. A length is in milliseconds, so 03:10.5 is 3 * 60000 + 10500 = 190500,
    // and it is 0 without a length tag. It is read even when no line is timed and the synced text
    // is empty.
    const row rows[] = {
        {"every tag shape becomes [mm:ss.xx], sorted, one a line",
         "[00:02.5]two\n[00:01]one\n[00:03:25]three\n[00:04.125]four\n[00:04.126]five\n",
         "[00:01.00] one\n[00:02.50] two\n[00:03.25] three\n[00:04.13] four\n[00:04.13] five\n", 0},
        {"several tags, an empty timed line, word tags, untimed text left out",
         "[00:05.00][00:01.00]Chorus\n[00:02.00]\nuntimed\n[00:03.00]<00:03.00>Hel<00:03.20>lo\n",
         "[00:01.00] Chorus\n[00:02.00]\n[00:03.00] Hello\n[00:05.00] Chorus\n", 0},
        {"a positive offset shows lines sooner, never before zero",
         "[offset:+1500]\n[00:01.00]a\n[00:02.00]b\n", "[00:00.00] a\n[00:00.50] b\n", 0},
        {"a negative offset later; the first offset counts",
         "[offset:-250]\n[offset:+9999]\n[00:01.00]a\n", "[00:01.25] a\n", 0},
        {"a bad offset is no offset", "[offset:soon]\n[00:01.00]a\n", "[00:01.00] a\n", 0},
        {"minutes past 99 keep their digits", "[123:04.56]late\n", "[123:04.56] late\n", 0},
        {"length as a time", "[length: 03:10.5]\n[00:01]a\n", "[00:01.00] a\n", 190500},
        {"length in seconds", "[length:215]\n[00:01]a\n", "[00:01.00] a\n", 215000},
        {"untimed text has no synced text", "[length:215]\nplain\n", "", 215000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        lrc_lyrics parsed = parse_lrc(r.lrc);
        EXPECT_EQ(show_bytes(parsed.synced), show_bytes(r.synced));
        EXPECT_EQ(parsed.length_ms, r.length_ms);
    }
}

TEST(Lrc, NamesAndKind)
{
    // Tag names match in either case, values are trimmed, and the first of two ti tags wins.
    lrc_lyrics parsed = parse_lrc("[AR: Mira Castell ]\n[al:Rue des Étoiles]\n[ti:Café Noir]\n"
                                  "[ti:second title]\n[00:01.00]Un café noir\n");
    EXPECT_EQ(parsed.artist, "Mira Castell");
    EXPECT_EQ(parsed.album, "Rue des Étoiles");
    EXPECT_EQ(parsed.title, "Café Noir");
    EXPECT_TRUE(parsed.timed);

    // An ID tag does not make lyrics timed; only time tags do. A missing title is an empty string.
    lrc_lyrics plain = parse_lrc("[ar:A]\njust text\n");
    EXPECT_FALSE(plain.timed);
    EXPECT_EQ(plain.lyrics, "just text\n");
    EXPECT_EQ(plain.title, "");
}

TEST(Lrc, RepeatedLineBeyondTheBoundIsRefused)
{
    std::string tags;
    // The same 2000 tags pass or fail by the line they repeat: 200 characters would grow to
    // 400,000, "short" only to 10,000. The bound is therefore on the repeated text, not on the
    // number of tags.
    for (int i = 0; i < 2000; ++i)
        tags += "[00:01.00]";
    EXPECT_THROW(parse_lrc(tags + std::string(200, 'x') + "\n"), std::runtime_error);
    EXPECT_NO_THROW(parse_lrc(tags + "short\n"));
}

} // namespace
