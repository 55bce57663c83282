// The batch's view of the lyrics folder: which first bytes make a file a page
// to fetch again, which names are the module's temporary files, and that a
// name read from the folder is found again as the module would spell it.
#include "lookup/lyrics_folder.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#ifndef VG_TEST_WORK_DIR
#error "VG_TEST_WORK_DIR must name a folder for scratch files"
#endif

namespace {

TEST(lyrics_state_of_start, pages_and_empty_files_against_lyrics_and_own_notes)
{
    struct {
        const char *name;
        std::string start;
        bool whole_file;
        lyrics_file_state state;
    } cases[] = {
        {"empty", "", true, lyrics_file_page},
        {"blanks_only", " \r\n\t\r\n", true, lyrics_file_page},
        {"blanks_then_more_unread", std::string(512, ' '), false, lyrics_file_lyrics},
        {"html", "<HTML><HEAD>", true, lyrics_file_page},
        {"html_after_blanks", "\r\n  \t<html>", true, lyrics_file_page},
        {"status_line", "HTTP/1.0 200 OK\r\n", true, lyrics_file_page},
        {"status_line_after_blanks", "\n HTTP/1.1 404", true, lyrics_file_page},
        {"lyrics", "@ARTIST: Mira Castell\r\n", true, lyrics_file_lyrics},
        {"own_notes", "my notes <b>kept</b>\r\n", true, lyrics_file_lyrics},
        {"http_in_lower_case", "http/1.0 is a protocol", true, lyrics_file_lyrics},
        {"cut_status_line", "HTTP", true, lyrics_file_lyrics},
        {"zero_byte_first", std::string("\0<", 2), true, lyrics_file_lyrics},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lyrics_state_of_start(c.start.data(), c.start.size(), c.whole_file), c.state);
    }
}

// A found lookup whose file still holds the page is one the conversion could
// not write; the conversion of an empty page (one CR LF) is not such a file.
TEST(holds_unconverted_page, the_stored_page_but_not_the_conversion_of_an_empty_one)
{
    const std::string folder = scratch_folder("host_unconverted_page");
    struct {
        const char *name;
        std::string bytes;
        bool page;
    } cases[] = {
        {"empty_page", "", true},
        {"html", "<HTML><HEAD>", true},
        {"status_line_after_blanks", "\r\n HTTP/1.0 200 OK", true},
        {"empty_page_converted", "\r\n", false},
        {"blanks", " \t\r\n\r\n", false},
        {"lyrics", "@ARTIST: Mira Castell\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + c.name + ".txt";
        ASSERT_TRUE(write_file(path, c.bytes));
        EXPECT_EQ(holds_unconverted_page(path), c.page);
    }
    EXPECT_FALSE(holds_unconverted_page(folder + "missing.txt"));
}

TEST(is_module_temporary_name, only_vg_and_four_lower_case_hex_digits)
{
    for (const char *name : {"vg0000", "vg0a3f", "vgffff", "vg9b1c"})
        EXPECT_TRUE(is_module_temporary_name(name)) << name;
    for (const char *name : {"vg0A3F", "vgnotes.txt", "vg12345", "vg0a3f.bak", "vg0a3", "VG0a3f",
                             "xvg0a3f", "vg0g3f", "vg", ""})
        EXPECT_FALSE(is_module_temporary_name(name)) << name;
}

TEST(read_lyrics_folder, names_are_found_as_the_module_spells_them)
{
    const std::string folder = scratch_folder("host_folder_names");
    const std::string name = "Mira Castell_Rue des \xC9toiles_Caf\xE9 Noir.txt";
    ASSERT_TRUE(write_file(folder + name, ""));

    folder_names names;
    EXPECT_EQ(read_lyrics_folder(folder, 0, &names), 0);
    EXPECT_TRUE(folder_may_hold(names, name));
    EXPECT_FALSE(folder_may_hold(names, "Mira Castell_Rue des \xC9toiles_El.txt"));
#ifdef _WIN32
    // Windows names ignore case, also of the accented letters.
    EXPECT_TRUE(folder_may_hold(names, "MIRA castell_RUE DES \xE9TOILES_CAF\xC9 NOIR.TXT"));
#endif
    folder_add(&names, "Mira Castell_Rue des \xC9toiles_El.txt");
    EXPECT_TRUE(folder_may_hold(names, "Mira Castell_Rue des \xC9toiles_El.txt"));
    // A folder given without its separator: the files go beside it, with it in front.
    EXPECT_EQ(name_in_folder(folder + "cd1-", folder + "cd1-A_B_C.txt"), "cd1-A_B_C.txt");
    remove((folder + name).c_str());
}

} // namespace
