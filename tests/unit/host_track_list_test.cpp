// Track lists: both formats told apart by content, the tracks each names with
// their lines, every unusable list refused with its line and reason, and the
// code page step that makes a UTF-8 and a Windows-1252 list the same tracks.
#include "track_list.h"

#include "show_bytes.h"

#include <gtest/gtest.h>

namespace {

// Writes one line per track as LINE:"artist"|"album"|"song". show_bytes adds the quotes and shows
// a quote inside a text as \x22 and a backslash as \x5C, which is why the expected strings below
// contain those. An empty text appears as "".
std::string show_tracks(const std::vector<track_entry> &tracks)
{
    std::string shown;
    for (const track_entry &t : tracks)
        shown += std::to_string(t.line) + ":" + show_bytes(t.artist) + "|" + show_bytes(t.album) +
                 "|" + show_bytes(t.song) + "\n";
    return shown;
}

// The first line that is neither blank nor a # comment decides. It must start with a command word
// in either case, but tabs between fields make it a list line: "TITLE" followed by a tab is an
// artist called TITLE.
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
    std::vector<track_entry> tracks;
    list_problem problem;
    ASSERT_TRUE(parse_track_list(text, &tracks, &problem)) << problem.what;
    EXPECT_EQ(show_tracks(tracks),
              show_tracks({{2, "Mira Castell", "Rue des \xC9toiles", "Caf\xE9 Noir"},
                           {5, "Binary Orchard", "C++ Dreams", "One + One"},
                           {6, "Vale", "Almanac", "A \"quoted\" # not a comment"}}));
}

TEST(parse_track_list, cue_sheet_as_rippers_write_it)
{
    const std::string text = "REM GENRE \"Chanson\"\r\n"
                             "REM DATE 2024\r\n"
                             "PERFORMER \"Mira Castell\"\r\n"
                             "TITLE \"Rue des \xC9toiles\"\r\n"
                             "FILE \"disc.flac\" WAVE\r\n"
                             "  TRACK 01 AUDIO\r\n"
                             "    TITLE \"Caf\xE9 Noir\"\r\n"
                             "    INDEX 01 00:00:00\r\n"
                             "  TRACK 02 AUDIO\r\n"
                             "\ttitle El Paso Blues  \r\n"
                             "\tPERFORMER \"Guest Singer\" \r\n"
                             "    REM TITLE \"not this one\"\r\n";
    std::vector<track_entry> tracks;
    list_problem problem;
    ASSERT_TRUE(parse_track_list(text, &tracks, &problem)) << problem.what;
    // A quoted value ends at the next quote; an unquoted one is the rest of
    // the line without surrounding blanks; the track's performer wins.
    EXPECT_EQ(show_tracks(tracks),
              show_tracks({{6, "Mira Castell", "Rue des \xC9toiles", "Caf\xE9 Noir"},
                           {9, "Guest Singer", "Rue des \xC9toiles", "El Paso Blues"}}));
}

// Each refusal names the line to look at (0: the whole file) and the reason;
// an empty quoted title counts as no title.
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
        {"cue_track_without_title",
         "PERFORMER A\nTITLE B\nTRACK 01 AUDIO\n TITLE S\n"
         "TRACK 02 AUDIO\nTRACK 03 AUDIO\n TITLE T\n",
         5, "TRACK 02 has no TITLE"},
        {"cue_last_track_without_title", "PERFORMER A\nTITLE B\nTRACK 01 AUDIO\n", 3,
         "TRACK 01 has no TITLE"},
        {"cue_empty_quoted_title", "PERFORMER A\nTITLE B\nTRACK 01 AUDIO\n TITLE \"\"\n", 3,
         "has no TITLE"},
        {"cue_without_any_performer", "TITLE B\nTRACK 01 AUDIO\n TITLE S\n", 2,
         "TRACK 01 has no PERFORMER, and the disc has none"},
        {"cue_unclosed_quote", "PERFORMER \"A\nTITLE B\n", 1, "quote that is not closed"},
        {"cue_without_tracks", "PERFORMER A\nTITLE B\n", 0, "names no TRACK"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<track_entry> tracks;
        list_problem problem;
        EXPECT_FALSE(parse_track_list(c.text, &tracks, &problem));
        EXPECT_EQ(problem.line, c.line);
        EXPECT_NE(problem.what.find(c.what), std::string::npos) << problem.what;
    }
}

TEST(parse_track_list, zero_byte_is_refused_by_its_line)
{
    const std::string text("A\tB\tC\nA\tB\0x\tC\n", 13);
    std::vector<track_entry> tracks;
    list_problem problem;
    EXPECT_FALSE(parse_track_list(text, &tracks, &problem));
    EXPECT_EQ(problem.line, 2);
    EXPECT_EQ(problem.what, "holds a zero byte");
}

// The same list as UTF-8 with a byte order mark, as UTF-8 without one, and as
// Windows-1252, in both formats: the same tracks in the module's code page.
TEST(decode_track_list, code_pages_give_the_same_tracks)
{
    const std::vector<track_entry> expected = {
        {1, "Mira Castell", "Rue des \xC9toiles", "Caf\xE9 Noir"},
        {2, "Mira Castell", "Rue des \xC9toiles", "\xC9l \x80"}};
    const std::string utf8_list = "Mira Castell\tRue des \xC3\x89toiles\tCaf\xC3\xA9 Noir\n"
                                  "Mira Castell\tRue des \xC3\x89toiles\t\xC3\x89l \xE2\x82\xAC\n";
    const std::string windows1252_list = "Mira Castell\tRue des \xC9toiles\tCaf\xE9 Noir\n"
                                         "Mira Castell\tRue des \xC9toiles\t\xC9l \x80\n";
    for (const std::string &bytes : {utf8_list, "\xEF\xBB\xBF" + utf8_list, windows1252_list}) {
        SCOPED_TRACE(show_bytes(bytes, 0, 40));
        std::vector<track_entry> tracks;
        std::vector<int> left_out = {99};
        list_problem problem;
        ASSERT_TRUE(decode_track_list(bytes, &tracks, &left_out, &problem)) << problem.what;
        EXPECT_EQ(show_tracks(tracks), show_tracks(expected));
        EXPECT_TRUE(left_out.empty());
    }
}

TEST(decode_track_list, track_without_windows1252_form_is_left_out_by_line)
{
    const std::string cue = "PERFORMER \"Mira Castell\"\nTITLE \"Rue des \xC3\x89toiles\"\n"
                            "TRACK 01 AUDIO\n TITLE \"Caf\xC3\xA9\"\n"
                            "TRACK 02 AUDIO\n TITLE \"\xE4\xB8\xAD\"\n"
                            "TRACK 03 AUDIO\n TITLE \"Almanac\"\n";
    std::vector<track_entry> tracks;
    std::vector<int> left_out;
    list_problem problem;
    ASSERT_TRUE(decode_track_list(cue, &tracks, &left_out, &problem)) << problem.what;
    EXPECT_EQ(show_tracks(tracks),
              show_tracks({{3, "Mira Castell", "Rue des \xC9toiles", "Caf\xE9"},
                           {7, "Mira Castell", "Rue des \xC9toiles", "Almanac"}}));
    EXPECT_EQ(left_out, std::vector<int>{5});
}

} // namespace
