// The text vghost's lyrics box shows for a lyrics file: the file's bytes as
// they are, and the cuts that keep a page-sized line or file from stalling
// the edit control, each at its exact edge.
#include "lookup/lookup_call.h"

#include "show_bytes.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <stdio.h>

#ifndef VG_TEST_WORK_DIR
#error "VG_TEST_WORK_DIR must name a folder for scratch files"
#endif

namespace {

const std::string line_cut = " [line cut]";
const std::string file_cut = "\r\n[cut here: the file goes on]\r\n";

std::string scratch_file(const std::string &bytes)
{
    std::string path = std::string(VG_TEST_WORK_DIR) + "/host_shown_lyrics.txt";
    EXPECT_TRUE(write_file(path, bytes)) << path;
    return path;
}

TEST(shown_lyrics_text, shows_the_file_as_it_holds_it_within_its_limits)
{
    const std::string lyrics = "@ARTIST: Mira Castell\r\n@ALBUM: Rue des \xC9toiles\r\n\r\n"
                               "@SONG: Caf\xE9 Noir\r\n\r\nUn caf\xE9 noir\r\n.       Refrain\r\n";
    const std::string longest_line(shown_line_most, 'x');
    // Lines of exactly the longest length; CR LF is not counted in it.
    const std::string full_line = std::string(shown_line_most, 'y') + "\r\n";
    const size_t full_lines = shown_lyrics_most / full_line.size();
    const std::string tail(shown_lyrics_most - full_lines * full_line.size(), 'z');
    std::string filled;
    for (size_t i = 0; i < full_lines; i++)
        filled += full_line;
    filled += tail;
    const struct {
        const char *name;
        std::string file, shown;
    } cases[] = {
        {"lyrics unchanged", lyrics, lyrics},
        {"empty file", "", ""},
        {"bare LF kept", "a\nb\n", "a\nb\n"},
        {"ends at a zero byte", std::string("before\0after", 12), "before"},
        {"longest line whole", longest_line + "\r\nnext", longest_line + "\r\nnext"},
        {"longer line cut", longest_line + "xx\r\nnext", longest_line + line_cut + "\r\nnext"},
        {"cut line without end", longest_line + "xxx", longest_line + line_cut},
        {"largest file whole", filled, filled},
        {"one byte more cut", filled + "!", filled + file_cut},
        {"bare LF after a cut", longest_line + "x\nnext", longest_line + line_cut + "\nnext"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        std::string shown = shown_lyrics_text(scratch_file(row.file));
        EXPECT_EQ(shown.size(), row.shown.size());
        EXPECT_TRUE(shown == row.shown) << "got " << show_bytes(shown.substr(0, 80)) << "...";
    }
}

TEST(shown_lyrics_text, a_missing_file_shows_nothing)
{
    EXPECT_EQ(shown_lyrics_text(std::string(VG_TEST_WORK_DIR) + "/no_such_lyrics.txt"), "");
}

} // namespace
