// Track lists: the three formats told apart by content, the tracks each names
// with their lines, sheets in the shapes rippers write (encodings, data
// tracks, untitled tracks, one file per track, quotes in titles), CD database
// entries, every unusable list refused with its line and reason, and the code
// page step that makes a UTF-8, UTF-16 and Windows-1252 list the same tracks.
#include "lists/list_formats.h"
#include "lists/list_reader.h"

#include "show_bytes.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

std::string show_tracks(const std::vector<track_entry> &tracks)
{
    std::string shown;
    for (const track_entry &t : tracks)
        shown += std::to_string(t.line) + ":" + show_bytes(t.artist) + "|" + show_bytes(t.album) +
                 "|" + show_bytes(t.song) + "\n";
    return shown;
}

// Untitled tracks and warnings, one line each: "untitled LINE: WHY" and
// "warning LINE: WHAT".
std::string show_notes(const track_list &list)
{
    std::string shown;
    for (const untitled_track &u : list.untitled)
        shown += "untitled " + std::to_string(u.track.line) + ": " + u.why + "\n";
    for (const list_problem &w : list.warnings)
        shown += "warning " + std::to_string(w.line) + ": " + w.what + "\n";
    return shown;
}

// The tracks, untitled tracks and warnings that text is read as.
void expect_read_as(const std::string &text, const char *tracks, const char *notes)
{
    track_list list;
    list_problem problem;
    ASSERT_TRUE(parse_track_list(text, &list, &problem)) << problem.line << ": " << problem.what;
    EXPECT_EQ(show_tracks(list.tracks), tracks);
    EXPECT_EQ(show_notes(list), notes);
}

TEST(looks_like_cue_sheet, table)
{
    struct {
        const char *name, *text;
        bool cue;
    } cases[] = {
        {"tab_separated", "A\tB\tC\n", false},
        {"cue_from_a_ripper", "REM GENRE Folk\nPERFORMER \"A\"\n", true},
        {"cue_after_blank_lines", "\n\n  TITLE \"B\"\n", true},
        {"lower_case_command", "performer A\n", true},
        {"comment_then_cue", "# my disc\nFILE \"x.wav\" WAVE\n", true},
        {"artist_named_like_a_command", "TITLE\tB\tC\n", false},
        {"command_word_inside_a_list_line", "TITLE Band\tB\tC\n", false},
        {"only_comments", "# nothing\n", false},
        {"plain_words", "Juniper Vale Almanac\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looks_like_cue_sheet(c.text), c.cue);
    }
}

TEST(parse_track_list, tab_separated_with_comments_blank_lines_and_crlf)
{
    const std::string text = "# artist\talbum\tsong\r\n"
                             "Mira Castell\tRue des \xC9toiles\tCaf\xE9 Noir\r\n"
                             "\r\n"
                             "   \n"
                             "Binary Orchard\tC++ Dreams\tOne + One\n"
                             "Vale\tAlmanac\tA \"quoted\" # not a comment";
    track_list list;
    list_problem problem;
    ASSERT_TRUE(parse_track_list(text, &list, &problem)) << problem.what;
    EXPECT_EQ(show_tracks(list.tracks),
              show_tracks({{2, "Mira Castell", "Rue des \xC9toiles", "Caf\xE9 Noir"},
                           {5, "Binary Orchard", "C++ Dreams", "One + One"},
                           {6, "Vale", "Almanac", "A \"quoted\" # not a comment"}}));
}

// The disc every sheet shape below describes: a performer, an album and
// three songs (one by a guest), so each row differs only in its shape.
const char *const sheet_head = "REM GENRE \"Chanson\"\n"
                               "REM DATE 2024\n"
                               "PERFORMER \"Mira Castell\"\n"
                               "TITLE \"Rue des Etoiles\"\n";

// CUE sheets in the shapes rippers and cue libraries write, each with the
// tracks read (line: artist|album|song) and the tracks left out or lines
// warned about. Lines count from the head's four.
TEST(parse_cue_sheet, shapes_that_rippers_write)
{
    struct {
        const char *name;
        std::string body;
        const char *tracks, *notes;
    } cases[] = {
        {"one_file_quoted_values",
         "FILE \"disc.flac\" WAVE\n"
         "  TRACK 01 AUDIO\n    TITLE \"Cafe Noir\"\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    TITLE \"El Paso\"\n    PERFORMER \"Guest Singer\"\n"
         "    REM TITLE \"not this one\"\n",
         "6:\"Mira Castell\"|\"Rue des Etoiles\"|\"Cafe Noir\"\n"
         "9:\"Guest Singer\"|\"Rue des Etoiles\"|\"El Paso\"\n",
         ""},
        {"file_per_track_pregaps_and_flags",
         "CATALOG 0123456789012\nCDTEXTFILE \"disc.cdt\"\n"
         "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    FLAGS DCP PRE\n    ISRC FRXYZ2400001\n"
         "    TITLE \"Cafe Noir\"\n    SONGWRITER \"M. Castell\"\n    PREGAP 00:02:00\n"
         "    INDEX 01 00:00:00\n    POSTGAP 00:01:00\n"
         "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"El Paso\"\n"
         "    INDEX 00 00:00:00\n    INDEX 01 00:01:50\n",
         "8:\"Mira Castell\"|\"Rue des Etoiles\"|\"Cafe Noir\"\n"
         "17:\"Mira Castell\"|\"Rue des Etoiles\"|\"El Paso\"\n",
         ""},
        {"lower_case_tabs_and_unquoted",
         "file disc.wav wave\n\ttrack 01 audio\n\t\ttitle Cafe Noir  \n"
         "\ttrack 02 Audio\n\t\tperformer Guest Singer\n\t\ttitle El Paso\n",
         "6:\"Mira Castell\"|\"Rue des Etoiles\"|\"Cafe Noir\"\n"
         "8:\"Guest Singer\"|\"Rue des Etoiles\"|\"El Paso\"\n",
         ""},
        // An enhanced CD's last track is data; a disc's first may be too.
        {"data_tracks_left_out_silently",
         "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    TITLE \"Cafe Noir\"\n"
         "  TRACK 03 CDG\n    TITLE \"karaoke graphics\"\n"
         "  TRACK 04 MODE1/2352\n",
         "8:\"Mira Castell\"|\"Rue des Etoiles\"|\"Cafe Noir\"\n", ""},
        {"untitled_tracks_left_out_by_line",
         "FILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Cafe Noir\"\n"
         "  TRACK 02 AUDIO\n    INDEX 01 03:00:00\n"
         "  TRACK 03 AUDIO\n    TITLE \"\"\n"
         "  TRACK 04 AUDIO\n    TITLE \"El Paso\"\n",
         "6:\"Mira Castell\"|\"Rue des Etoiles\"|\"Cafe Noir\"\n"
         "12:\"Mira Castell\"|\"Rue des Etoiles\"|\"El Paso\"\n",
         "untitled 8: TRACK 02 has no TITLE\nuntitled 10: TRACK 03 has no TITLE\n"},
        {"quotes_inside_titles",
         "TRACK 01 AUDIO\n  TITLE \"Say \"\"Hi\"\"\"\n"
         "TRACK 02 AUDIO\n  TITLE \"Say \\\"Bye\\\"\"\n"
         "TRACK 03 AUDIO\n  TITLE \"C:\\\"\n"
         "TRACK 04 AUDIO\n  TITLE 12\" Mix\n",
         "5:\"Mira Castell\"|\"Rue des Etoiles\"|\"Say \\x22Hi\\x22\"\n"
         "7:\"Mira Castell\"|\"Rue des Etoiles\"|\"Say \\x22Bye\\x22\"\n"
         "9:\"Mira Castell\"|\"Rue des Etoiles\"|\"C:\\x5C\"\n"
         "11:\"Mira Castell\"|\"Rue des Etoiles\"|\"12\\x22 Mix\"\n",
         ""},
        {"unclosed_quote_takes_the_rest_of_the_line",
         "TRACK 01 AUDIO\n  TITLE \"Cafe Noir  \n  PERFORMER \"Guest\n",
         "5:\"Guest\"|\"Rue des Etoiles\"|\"Cafe Noir\"\n",
         "warning 6: TITLE has a quote that is not closed; the rest of the line is taken as its "
         "value\nwarning 7: PERFORMER has a quote that is not closed; the rest of the line is "
         "taken as its value\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_read_as(sheet_head + c.body, c.tracks, c.notes);
    }
}

// A track without a performer on a disc without one is kept with what it
// has, so the summary can name it.
TEST(parse_cue_sheet, untitled_track_keeps_what_the_sheet_says)
{
    track_list list;
    list_problem problem;
    ASSERT_TRUE(parse_track_list("TITLE \"Almanac\"\nTRACK 01 AUDIO\n TITLE \"Rain\"\n"
                                 " PERFORMER \"Vale\"\nTRACK 02 AUDIO\n TITLE \"Kites\"\n"
                                 "TRACK 03 AUDIO\n",
                                 &list, &problem))
        << problem.what;
    EXPECT_EQ(show_tracks(list.tracks), "2:\"Vale\"|\"Almanac\"|\"Rain\"\n");
    EXPECT_EQ(show_notes(list), "untitled 5: TRACK 02 has no PERFORMER, and the disc has none\n"
                                "untitled 7: TRACK 03 has no TITLE and no PERFORMER, and the disc "
                                "has none\n");
    ASSERT_EQ(list.untitled.size(), 2u);
    EXPECT_EQ(show_tracks({list.untitled[0].track}), "5:\"\"|\"Almanac\"|\"Kites\"\n");
}

// CD database entries: DTITLE split into artist and album, a value
// continued over lines of its key, escapes, comments, and various-artists
// discs whose titles carry their artists.
TEST(parse_xmcd_entry, entries_as_cd_applications_cache_them)
{
    const std::string head = "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\n"
                             "# Disc length: 2000 seconds\n#\nDISCID=a50e1d0c\n";
    struct {
        const char *name;
        std::string body;
        const char *tracks, *notes;
    } cases[] = {
        {"one_artist",
         "DTITLE=Juniper Vale / Tin Roof Almanac\nDYEAR=2024\nDGENRE=Folk\n"
         "TTITLE0=Tin Roof Rain\nTTITLE1=Paper Kites / Reprise\nEXTD=\nEXTT0=\nPLAYORDER=\n",
         "12:\"Juniper Vale\"|\"Tin Roof Almanac\"|\"Tin Roof Rain\"\n"
         "13:\"Juniper Vale\"|\"Tin Roof Almanac\"|\"Paper Kites / Reprise\"\n",
         ""},
        {"continued_keys_and_escapes",
         "DTITLE=Juniper Vale / Tin Roof \nDTITLE=Almanac\n"
         "TTITLE0=The Ferryman's Daugh\nTTITLE0=ter\nTTITLE1=Back\\\\slash\\tand\\nbreak\n"
         "TTITLE2=Split\\\nTTITLE2=nescape\n",
         "11:\"Juniper Vale\"|\"Tin Roof Almanac\"|\"The Ferryman's Daughter\"\n"
         "13:\"Juniper Vale\"|\"Tin Roof Almanac\"|\"Back\\x5Cslash and break\"\n"
         "14:\"Juniper Vale\"|\"Tin Roof Almanac\"|\"Split escape\"\n",
         ""},
        {"various_artists",
         "DTITLE=Various Artists / Folk Roads\nTTITLE0=Juniper Vale / Tin Roof Rain\n"
         "TTITLE1=Mira Castell - Cafe Noir\nTTITLE2=Untold Story\nTTITLE3=\n"
         "TTITLE4=A - B / C\n",
         "10:\"Juniper Vale\"|\"Folk Roads\"|\"Tin Roof Rain\"\n"
         "11:\"Mira Castell\"|\"Folk Roads\"|\"Cafe Noir\"\n"
         "12:\"Various\"|\"Folk Roads\"|\"Untold Story\"\n"
         "14:\"A - B\"|\"Folk Roads\"|\"C\"\n",
         "untitled 13: TTITLE3 has no title\n"},
        {"various_in_lower_case", "DTITLE=various / Mix\nTTITLE0=Juniper Vale - Orchard Lane\n",
         "10:\"Juniper Vale\"|\"Mix\"|\"Orchard Lane\"\n", ""},
        // Only a various-artists disc splits a title at " - ".
        {"dash_kept_on_one_artist_disc",
         "DTITLE=Juniper Vale / Live\nTTITLE0=Orchard Lane - Live\n",
         "10:\"Juniper Vale\"|\"Live\"|\"Orchard Lane - Live\"\n", ""},
        {"dtitle_without_separator", "DTITLE=Almanac\nTTITLE0=Rain\n",
         "10:\"Almanac\"|\"Almanac\"|\"Rain\"\n", ""},
        {"titles_out_of_order_and_crlf", "DTITLE=A / B\r\nTTITLE1=Two\r\nTTITLE0=One\r\n",
         "11:\"A\"|\"B\"|\"One\"\n10:\"A\"|\"B\"|\"Two\"\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(looks_like_xmcd_entry(head + c.body));
        expect_read_as(head + c.body, c.tracks, c.notes);
    }
}

// Each refusal names the line to look at (0: the whole file) and the reason.
TEST(parse_track_list, unusable_lists_name_line_and_reason)
{
    struct {
        const char *name, *text;
        int line;
        const char *what;
    } cases[] = {
        {"two_fields", "A\tB\tC\n# x\nA\tB\n", 3, "2 fields, expected 3"},
        {"four_fields", "A\tB\tC\tD\n", 1, "4 fields"},
        {"one_field", "\n\nAlmanac\n", 3, "1 field,"},
        {"empty_song", "A\tB\t\n", 1, "the song is empty"},
        {"empty_artist", "A\tB\tC\n\tB\tC\n", 2, "the artist is empty"},
        {"no_track_in_list", "# only a comment\n\n", 0, "names no track"},
        {"empty_file", "", 0, "names no track"},
        {"cue_without_disc_title", "PERFORMER A\nTRACK 01 AUDIO\n TITLE S\n", 2,
         "no disc TITLE before the first TRACK"},
        {"cue_only_untitled_tracks", "PERFORMER A\nTITLE B\nTRACK 01 AUDIO\nTRACK 02 AUDIO\n", 3,
         "no audio TRACK can be looked up: TRACK 01 has no TITLE"},
        {"cue_without_any_performer", "TITLE B\nTRACK 01 AUDIO\n TITLE S\n", 2,
         "no audio TRACK can be looked up: TRACK 01 has no PERFORMER, and the disc has none"},
        {"cue_only_data_tracks", "PERFORMER A\nTITLE B\nTRACK 01 MODE1/2352\n TITLE S\n", 0,
         "CUE sheet names no audio TRACK"},
        {"cue_without_tracks", "PERFORMER A\nTITLE B\n", 0, "names no TRACK"},
        {"xmcd_without_dtitle", "# xmcd\n#\nDISCID=01\nTTITLE0=Rain\n", 0,
         "starts as a CD database entry (# xmcd) but has no DTITLE= line"},
        {"xmcd_empty_dtitle", "# xmcd\nDTITLE=\nTTITLE0=Rain\n", 2, "DTITLE names no artist"},
        {"xmcd_dtitle_without_album", "# xmcd\nDTITLE=Vale / \nTTITLE0=Rain\n", 2,
         "DTITLE names no artist and album"},
        {"xmcd_without_ttitle", "# xmcd\nDTITLE=A / B\n", 0, "has no TTITLE line"},
        {"xmcd_only_empty_titles", "# xmcd\nDTITLE=A / B\nTTITLE0=\nTTITLE1= \n", 3,
         "no track can be looked up: TTITLE0 has no title"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        track_list list;
        list_problem problem;
        EXPECT_FALSE(parse_track_list(c.text, &list, &problem));
        EXPECT_EQ(problem.line, c.line);
        EXPECT_NE(problem.what.find(c.what), std::string::npos) << problem.what;
    }
}

// The tracks with their audio files and seconds: "line:artist|album|song"
// and, for a track that has one, " audio=PATH seconds=N" after it.
std::string show_audio_tracks(const std::vector<track_entry> &tracks)
{
    std::string shown;
    for (const track_entry &t : tracks) {
        shown += show_tracks({t});
        if (t.has_audio)
            shown.insert(shown.size() - 1,
                         " audio=" + show_bytes(t.audio) + " seconds=" + std::to_string(t.seconds));
    }
    return shown;
}

// A tab-separated line of three fields, or of five with the audio file (its
// bytes as they are) and its seconds (digits or empty); every other shape
// refused by its line.
TEST(parse_track_list, tab_separated_audio_file_and_seconds)
{
    struct {
        const char *name;
        std::string line;
        const char *audio; // null: no audio file
        long seconds;
        const char *problem; // null: read
    } cases[] = {
        {"three_fields", "A\tB\tC", nullptr, -1, nullptr},
        {"five_fields", "A\tB\tC\t/m/A - C.flac\t187", "/m/A - C.flac", 187, nullptr},
        {"length_unknown", "A\tB\tC\t/m/c.ogg\t", "/m/c.ogg", -1, nullptr},
        {"leading_zeros", "A\tB\tC\t/m/c.ogg\t0007", "/m/c.ogg", 7, nullptr},
        {"path_bytes_as_they_are", "A\tB\tC\tC:\\m\\\xE9 #\x01\\x.mp3\t0",
         "C:\\m\\\xE9 #\x01\\x.mp3", 0, nullptr},
        {"four_fields", "A\tB\tC\t/m/c.ogg", nullptr, -1, "4 fields, expected 3"},
        {"six_fields", "A\tB\tC\t/m/c.ogg\t5\tx", nullptr, -1, "6 fields, expected 3"},
        {"empty_audio_file", "A\tB\tC\t\t5", nullptr, -1, "the audio file is empty"},
        {"minutes_and_seconds", "A\tB\tC\t/m/c.ogg\t3:07", nullptr, -1, "not whole seconds"},
        {"negative", "A\tB\tC\t/m/c.ogg\t-5", nullptr, -1, "not whole seconds"},
        {"blank_around", "A\tB\tC\t/m/c.ogg\t 187", nullptr, -1, "not whole seconds"},
        {"fraction", "A\tB\tC\t/m/c.ogg\t187.5", nullptr, -1, "not whole seconds"},
        {"too_many_digits", "A\tB\tC\t/m/c.ogg\t1234567890", nullptr, -1, "not whole seconds"},
        {"empty_song_before_audio", "A\tB\t\t/m/c.ogg\t5", nullptr, -1, "the song is empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        track_list list;
        list_problem problem;
        const bool read = parse_track_list("# x\nA\tB\tFirst\n" + c.line + "\r\n", &list, &problem);
        if (c.problem) {
            EXPECT_FALSE(read);
            EXPECT_EQ(problem.line, 3);
            EXPECT_NE(problem.what.find(c.problem), std::string::npos) << problem.what;
            continue;
        }
        ASSERT_TRUE(read) << problem.what;
        track_entry expected = {3, "A", "B", "C"};
        expected.has_audio = c.audio != nullptr;
        expected.audio = c.audio ? c.audio : "";
        expected.seconds = c.seconds;
        EXPECT_EQ(show_audio_tracks(list.tracks),
                  show_audio_tracks({{2, "A", "B", "First"}, expected}));
    }
}

TEST(parse_track_list, zero_byte_is_refused_by_its_line)
{
    for (const std::string &text : {"A\tB\tC\nA\tB\0x\tC\n"s, "TITLE B\nPERFORMER \"A\0\"\n"s,
                                    "# xmcd\nDTITLE=A\0 / B\nTTITLE0=C\n"s}) {
        SCOPED_TRACE(show_bytes(text));
        track_list list;
        list_problem problem;
        EXPECT_FALSE(parse_track_list(text, &list, &problem));
        EXPECT_EQ(problem.line, 2);
        EXPECT_EQ(problem.what, "holds a zero byte");
    }
}

// UTF-16 as a list's bytes: each character as two bytes in the mark's order.
std::string utf16(const std::string &ascii_or_latin1, bool big_endian)
{
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii_or_latin1) {
        const std::string unit = {c, '\0'};
        out += big_endian ? std::string{'\0', c} : unit;
    }
    return out;
}

// The same list in every code page a ripper saves in, in all three formats:
// the same tracks in the module's code page. The Latin-1 text (with é)
// stands for every encoding: UTF-16 and UTF-8 carry it converted.
TEST(decode_track_list, code_pages_give_the_same_tracks)
{
    struct {
        const char *name, *latin1;
    } formats[] = {
        {"tab_separated", "Mira Castell\tRue des \xC9toiles\tCaf\xE9 Noir\n"
                          "Mira Castell\tRue des \xC9toiles\t\xC9l\n"},
        {"cue_sheet", "PERFORMER \"Mira Castell\"\r\nTITLE \"Rue des \xC9toiles\"\r\n"
                      "TRACK 01 AUDIO\r\n  TITLE \"Caf\xE9 Noir\"\r\nTRACK 02 AUDIO\r\n"
                      "  TITLE \"\xC9l\"\r\nTRACK 03 MODE1/2352\r\n"},
        {"xmcd_entry", "# xmcd\nDTITLE=Mira Castell / Rue des \xC9toiles\n"
                       "TTITLE0=Caf\xE9 Noir\nTTITLE1=\xC9l\n"},
    };
    for (const auto &format : formats) {
        track_list expected_list;
        list_problem problem;
        ASSERT_TRUE(parse_track_list(format.latin1, &expected_list, &problem)) << problem.what;
        std::string utf8;
        for (unsigned char c : std::string(format.latin1))
            utf8 += c < 0x80 ? std::string(1, (char)c)
                             : std::string{(char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 0x3F))};
        const struct {
            const char *name;
            std::string bytes;
        } encodings[] = {
            {"windows1252", format.latin1},
            {"utf8", utf8},
            {"utf8_with_mark", "\xEF\xBB\xBF" + utf8},
            {"utf16_le", utf16(format.latin1, false)},
            {"utf16_be", utf16(format.latin1, true)},
        };
        for (const auto &encoding : encodings) {
            SCOPED_TRACE(std::string(format.name) + " in " + encoding.name);
            track_list list;
            list.unspellable = {{99, "junk", "junk", "junk"}};
            ASSERT_TRUE(decode_track_list(encoding.bytes, &list, &problem)) << problem.what;
            EXPECT_EQ(show_tracks(list.tracks), show_tracks(expected_list.tracks));
            EXPECT_EQ(list.tracks.size(), 2u);
            EXPECT_TRUE(list.unspellable.empty());
        }
    }
}

// A UTF-8 list's names as the module gets them: letters the code page lacks
// folded, case kept, the code page's own letters kept; a track whose names
// hold a character no fold spells is kept apart with the list's own texts.
TEST(decode_track_list, names_are_folded_or_the_track_is_unspellable)
{
    struct {
        const char *artist, *album, *song; // the list's UTF-8
        const char *sent;                  // "artist|album|song" in Windows-1252; null: unspellable
    } rows[] = {
        {"Kwiaty", "Wiosna", "Łąki", "Kwiaty|Wiosna|Laki"},
        {"Đorđe Balašević", "Naposletku", "Ćaletova pesma",
         "Dorde Bala\x9A"
         "evic|Naposletku|Caletova pesma"},
        {"Ħamrun Spartans", "Il-Kampjonat", "Għana", "Hamrun Spartans|Il-Kampjonat|Ghana"},
        {"Iı", "Kısa", "Şarkı", "Ii|Kisa|Sarki"},
        {"Ŧ", "Søren Æblegård", "Blåbær",
         "T|S\xF8ren \xC6"
         "bleg\xE5rd|Bl\xE5"
         "b\xE6r"},
        {"Белые Ночи", "Зима", "Ёлка", nullptr},
        {"Νεφέλη", "Θάλασσα", "Καλοκαίρι", nullptr},
        {"坂本", "音楽", "東京", nullptr},
        {"Łąki", "Wiosna", "Ёлка", nullptr}, // one name is enough
    };
    std::string list_text = "# folded and unspellable names\n";
    std::string expected_sent, expected_unspellable;
    int line = 1;
    for (const auto &row : rows) {
        list_text += std::string(row.artist) + "\t" + row.album + "\t" + row.song + "\n";
        ++line;
        if (!row.sent) {
            expected_unspellable += show_tracks({{line, row.artist, row.album, row.song}});
            continue;
        }
        std::string sent = row.sent;
        const size_t first = sent.find('|'), second = sent.find('|', first + 1);
        expected_sent +=
            show_tracks({{line, sent.substr(0, first), sent.substr(first + 1, second - first - 1),
                          sent.substr(second + 1)}});
    }
    track_list list;
    list_problem problem;
    ASSERT_TRUE(decode_track_list(list_text, &list, &problem)) << problem.what;
    EXPECT_EQ(show_tracks(list.tracks), expected_sent);
    EXPECT_EQ(show_tracks(list.unspellable), expected_unspellable);
}

// The audio file is a path, not a name: it stays the list's bytes whatever
// the list's code page, is no part of telling that code page, and is never
// spelled, so neither a path that is not UTF-8 nor one Windows-1252 cannot
// spell changes how the names are read.
TEST(decode_track_list, audio_file_stays_the_lists_bytes)
{
    struct {
        const char *name;
        std::string line;
        track_entry sent; // as the module gets it
        bool unspellable; // sent holds the list's UTF-8 instead
    } cases[] = {
        {"utf8_names_latin1_path",
         "Caf\xC3\xA9\tB\tS\t/m/Caf\xE9.flac\t3",
         {2, "Caf\xE9", "B", "S"},
         false},
        {"utf8_names_utf8_path",
         "Caf\xC3\xA9\tB\tS\t/m/Caf\xC3\xA9.flac\t3",
         {2, "Caf\xE9", "B", "S"},
         false},
        {"windows1252_names", "Caf\xE9\tB\tS\t/m/Caf\xE9.flac\t3", {2, "Caf\xE9", "B", "S"}, false},
        {"path_windows1252_cannot_spell",
         "\xC5\x81\xC4\x85ki\tB\tS\t/m/\xD0\x81.flac\t3",
         {2, "Laki", "B", "S"},
         false},
        {"unspellable_names_keep_their_path",
         "\xD0\x81\tB\tS\t/m/\xD0\x81\xE9.flac\t3",
         {2, "\xD0\x81", "B", "S"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t path_at = c.line.find("\t/m/") + 1;
        track_entry expected = c.sent;
        expected.has_audio = true;
        expected.audio = c.line.substr(path_at, c.line.rfind('\t') - path_at);
        expected.seconds = 3;
        track_list list;
        list_problem problem;
        ASSERT_TRUE(decode_track_list("# audio files\n" + c.line + "\n", &list, &problem))
            << problem.what;
        EXPECT_EQ(show_audio_tracks(c.unspellable ? list.unspellable : list.tracks),
                  show_audio_tracks({expected}));
        EXPECT_TRUE((c.unspellable ? list.tracks : list.unspellable).empty());
    }
}

// In a CUE sheet the TRACK line names an unspellable track, and an untitled
// track keeps the texts that can be spelled.
TEST(decode_track_list, unspellable_sheet_track_is_named_by_its_track_line)
{
    const std::string cue = "PERFORMER \"Mira Castell\"\nTITLE \"Rue des \xC3\x89toiles\"\n"
                            "TRACK 01 AUDIO\n TITLE \"Caf\xC3\xA9\"\n"
                            "TRACK 02 AUDIO\n TITLE \"\xE4\xB8\xAD\"\n"
                            "TRACK 03 AUDIO\n TITLE \"\xC5\x81\xC4\x85ki\"\n"
                            "TRACK 04 AUDIO\n PERFORMER \"\xE4\xB8\xAD\"\n";
    track_list list;
    list_problem problem;
    ASSERT_TRUE(decode_track_list(cue, &list, &problem)) << problem.what;
    EXPECT_EQ(show_tracks(list.tracks),
              show_tracks({{3, "Mira Castell", "Rue des \xC9toiles", "Caf\xE9"},
                           {7, "Mira Castell", "Rue des \xC9toiles", "Laki"}}));
    EXPECT_EQ(show_tracks(list.unspellable),
              show_tracks({{5, "Mira Castell", "Rue des \xC3\x89toiles", "\xE4\xB8\xAD"}}));
    // An untitled track is listed with the texts that convert.
    ASSERT_EQ(list.untitled.size(), 1u);
    EXPECT_EQ(show_tracks({list.untitled[0].track}),
              show_tracks({{9, "", "Rue des \xC9toiles", ""}}));
}

} // namespace
