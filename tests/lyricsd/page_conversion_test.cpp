// The song page through the module's own page-to-lyrics conversion: the
// fixture page must come out as the tagged lyrics text with paragraph marks,
// and every bundled song's page must keep its lyrics whole.
#include "text/conversion.h"

#include "catalogue/catalogue.h"
#include "page_fixture.h"
#include "serve/pages.h"
#include "show_bytes.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

using namespace lyricsd;

namespace {

std::string converted(const temp_dir &dir, const std::string &page)
{
    std::string path = dir.write("page.txt", page);
    EXPECT_EQ(convert_page_file(path.c_str()), 0);
    return read_file(path);
}

TEST(PageConversion, FixtureGivesTaggedLyrics)
{
    temp_dir dir;
    EXPECT_EQ(show_bytes(converted(dir, render_song_page(fixture_song()))),
              show_bytes("@ARTIST: Ann & <Co>\r\n"
                         "@ALBUM: \xC9t\xE9\r\n"
                         "\r\n"
                         "@SONG: It's 2 < 3\r\n"
                         "\r\n"
                         "first line\r\n"
                         "  indented line\r\n"
                         "\r\n"
                         ".        second verse\r\n"
                         "x > y & z\r\n"
                         "\r\n"
                         ".       last\r\n"
                         "\r\n"));
}

// Every song of the bundled catalogue: the converted text holds each lyrics
// line (in Windows-1252, ’ read as ') and one paragraph mark per verse after the first.
TEST(PageConversion, BundledSongsKeepTheirLines)
{
    catalogue songs(LYRICSD_CATALOGUE, catalogue::mode::read_only);
    temp_dir dir;
    auto entries = songs.list();
    ASSERT_GE(entries.size(), 8u);
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.title);
        auto s = songs.find(entry.key);
        ASSERT_TRUE(s);
        std::string text = converted(dir, render_song_page(*s));
        std::size_t verses = 1;
        std::string lyrics = s->lyrics;
        for (std::size_t at = 0; (at = lyrics.find("\n\n", at)) != std::string::npos; at += 2)
            ++verses;
        std::size_t marks = 0;
        for (std::size_t at = 0; (at = text.find("\r\n\r\n.       ", at)) != std::string::npos;
             ++at)
            ++marks;
        EXPECT_EQ(marks, verses - 1) << show_bytes(text);
        std::string expected_line;
        for (char c : lyrics + "\n") {
            if (c != '\n') {
                expected_line += c;
                continue;
            }
            std::string line = utf8_to_page_bytes(expected_line);
            for (auto &byte : line)
                if (byte == '\xB9')
                    byte = '\'';
            EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << show_bytes(line);
            expected_line.clear();
        }
    }
}

} // namespace
