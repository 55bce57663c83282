// The page conversion: what each edit and their order do to a page, and the
// file round trip (binary read of at most 49,999 bytes, text-mode write, the
// results and what is left when the file cannot be read or written).
#include "block_paths.h"
#include "conversion_test_files.h"
#include "show_bytes.h"
#include "text/conversion.h"
#include "text/editor.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/file_faults.h"
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Runs the edits on page as convert_page_file leaves it: the page in the
// first buffer, whatever the other buffer and edit_side held before.
std::string converted(const std::string &page)
{
    memset(edit_buffers, 0x5A, sizeof edit_buffers);
    memcpy(edit_buffers[0], page.c_str(), page.size() + 1);
    edit_side = 1;
    convert_page_text();
    return current_text();
}

struct text_case {
    const char *name;
    std::string page;
    std::string expected;
};

// The edits run on every block path; the file round trip below does not
// depend on the path.
class page_edits : public on_every_block_path {};
VG_ON_EVERY_BLOCK_PATH(page_edits);

const std::string artist = "<FONT SIZE=6><I><B>";
const std::string end_rule = "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>";

TEST_P(page_edits, edits_and_their_order)
{
    const text_case cases[] = {
        {"empty page", "", ""},
        {"artist marker twice", "head" + artist + "A</B></I></FONT><BR>\nx" + artist + "B",
         "@ARTIST: A\nx@ARTIST: B"},
        {"end marker only before the artist", end_rule + "h" + artist + "A\nfoot",
         "@ARTIST: A\nfoot"},
        {"end marker before and after the artist",
         end_rule + "h" + artist + "A\nlyrics" + end_rule + "foot" + end_rule,
         "@ARTIST: A\nlyrics"},
        {"no artist marker: the header stays", "HTTP/1.0 200 OK\r\n\r\n<P>x<BR>\n",
         "HTTP/1.0 200 OK\r\n\r\nx\n"},
        {"album heading", "<FONT SIZE=5><I><B>Al</B></I></FONT><P>\n", "@ALBUM: Al\n"},
        {"song tag only after a line feed", "x<I><B>y\n<I><B>Song</B></I><P>\nline",
         "x<I><B>y\n@SONG: Song\n\nline"},
        {"line feed from </B></I><P> makes no song line", "a</B></I><P><I><B>b", "a\n<I><B>b"},
        {"line feed uncovered by <P> makes no song line", "x\n<P><I><B>y", "x\n<I><B>y"},
        {"song tag before <P> is removed", "x<P>\n<I><B>y", "x\n@SONG: y"},
        {"decoded entities form a tag that stays", "&lt;BR&gt; &amp; &quot;", "<BR> &amp; &quot;"},
        {"entity split by a removed tag", "&l<BR>t;", "<"},
        {"entities decode once", "&&gt;lt; &amp;lt; &lt;gt;", "&>lt; &amp;lt; <gt;"},
        {"heading groups vanish whole", "x</B></I></FONT><BR>y</B></I></FONT><P>z</B></I>w",
         "xyz</B></I>w"},
        {"blank line, then three spaces", "a\n\n   word", "a\n\n.         word"},
        {"blank line, then one space", "a\n\n word", "a\n\n.       word"},
        {"three line feeds, then a space", "a\n\n\n word", "a\n\n\n.       word"},
        {"single line feed, then a space", "a\n word", "a\n word"},
        {"blank line, then a tab", "a\n\n\tword", "a\n\n\tword"},
        {"line of only <BR> is blank", "a\n<BR>\n word", "a\n\n.       word"},
        {"line of only </CENTER> is blank", "a\n</CENTER>\n b", "a\n\n.       b"},
        {"line feed from </B></I><P> counts for the mark", "a</B></I><P>\n b", "a\n\n.       b"},
        {"CR LF page",
         artist + "A</B></I></FONT><BR>\r\n<I><B>S</B></I><P>\r\nl1<BR>\r\n<BR>\r\n l2<BR>\r\n",
         "@ARTIST: A\r\n@SONG: S\n\r\nl1\r\n\r\n l2\r\n"},
        {"two line feeds at the end", "a\n\n", "a\n\n"},
        {"percent signs", "100% %s %d %n", "100% %s %d %n"},
        {"0xB9 and other high bytes", "it\xB9s \xB8\xBA\xFF\x80", "it's \xB8\xBA\xFF\x80"},
        {"0xB9 after a blank line gets no mark", "a\n\n\xB9", "a\n\n'"},
        {"partial markers stay",
         "&lt &gt</CENTER</B></I></FONT><B<HR NOSHADE COLOR=\"#FF0000\" <FONT SIZE=6><I><B",
         "&lt &gt</CENTER</B></I></FONT><B<HR NOSHADE COLOR=\"#FF0000\" <FONT SIZE=6><I><B"},
        {"lower-case tags stay", "<br><p></center>", "<br><p></center>"},
    };
    for (const text_case &row : cases)
        EXPECT_TRUE(same_bytes(converted(row.page), row.expected)) << "row: " << row.name;
}

TEST_P(page_edits, starts_from_the_first_buffer_whatever_the_side)
{
    memset(edit_buffers, 0, sizeof edit_buffers);
    strcpy(edit_buffers[0], "page<BR>");
    strcpy(edit_buffers[1], "stale text of an earlier conversion");
    edit_side = 1;
    convert_page_text();
    EXPECT_TRUE(same_bytes(current_text(), "page"));
}

struct file_case {
    const char *name;
    std::string file;
    std::string expected_file;
};

TEST(convert_page_file, file_bytes)
{
    // 60,000 bytes with the end marker at byte 55,000: the read takes 49,999 of
    // them, the end marker is not among them, so the text runs to the last
    // byte read, in the middle of the x run.
    std::string over_limit = artist;
    std::string over_limit_expected = "@ARTIST: ";
    while (over_limit.size() < 49000) {
        over_limit += "verse line<BR>\n";
        over_limit_expected += "verse line\r\n";
    }
    over_limit_expected += std::string(49999 - over_limit.size(), 'x') + "\r\n";
    over_limit += std::string(55000 - over_limit.size(), 'x') + end_rule + "footer\n";
    over_limit += std::string(60000 - over_limit.size(), 'y');

    const file_case cases[] = {
        {"fixture song page", read_fixture("song_page.html"), read_fixture("song_page.lyrics")},
        {"empty file", "", "\r\n"},
        {"two line feeds at the end", artist + "A\n\n", "@ARTIST: A\r\n\r\n\r\n"},
        {"carriage returns and percent signs", artist + "A%s%n\r\nx\n",
         "@ARTIST: A%s%n\r\r\nx\r\n\r\n"},
        {"zero byte ends the text", artist + std::string("A\nB\0C\nD", 7), "@ARTIST: A\r\nB\r\n"},
        {"60,000 bytes, end marker past the read", over_limit, over_limit_expected},
    };
    ASSERT_FALSE(cases[0].file.empty()) << "fixture missing under " VG_FIXTURE_DIR;
    ASSERT_FALSE(cases[0].expected_file.empty()) << "fixture missing under " VG_FIXTURE_DIR;
    ASSERT_EQ(over_limit.size(), 60000u);
    ASSERT_GT(over_limit.find(end_rule), 49999u);
    for (const file_case &row : cases) {
        const std::string path = work_path(row.name);
        write_file(path, row.file);
        memset(edit_buffers, 0x5A, sizeof edit_buffers);
        edit_side = 1;
        EXPECT_EQ(convert_page_file(path.c_str()), 0) << "row: " << row.name;
        EXPECT_TRUE(same_bytes(read_file(path), row.expected_file)) << "row: " << row.name;
        remove(path.c_str());
    }
}

// Leaves the edit buffers as a conversion of a small page leaves them.
void convert_something()
{
    const std::string path = work_path("earlier conversion");
    write_file(path, artist + "Earlier</B></I></FONT><BR>\n<BR>\n");
    ASSERT_EQ(convert_page_file(path.c_str()), 0);
    remove(path.c_str());
}

// How many files in folder have a temporary file's name ("vg" and four
// characters).
int temporary_files_in(const std::string &folder)
{
    int found = 0;
#ifdef _WIN32
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "vg????").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do
        found += strlen(entry.cFileName) == 6;
    while (FindNextFileA(search, &entry));
    FindClose(search);
#else
    if (DIR *listing = opendir(folder.c_str())) {
        while (dirent *entry = readdir(listing))
            found += strlen(entry->d_name) == 6 && strncmp(entry->d_name, "vg", 2) == 0;
        closedir(listing);
    }
#endif
    return found;
}

TEST(convert_page_file, replaces_the_page_and_leaves_no_temporary_file)
{
    const std::string folder = scratch_folder("conversion_replaces");
    write_file(folder + "lyrics.txt", artist + "A</B></I></FONT><BR>\nline<BR>\n");
    EXPECT_EQ(convert_page_file((folder + "lyrics.txt").c_str()), 0);
    EXPECT_TRUE(same_bytes(read_file(folder + "lyrics.txt"), "@ARTIST: A\r\nline\r\n\r\n"));
    EXPECT_EQ(temporary_files_in(folder), 0);
}

TEST(convert_page_file, unreadable_path_changes_nothing)
{
    convert_something();
    static char before[2][edit_buffer_size];
    memcpy(before, edit_buffers, sizeof before);
    const int side_before = edit_side;
    const std::string path = work_path("no such folder") + "/page.txt";
    EXPECT_EQ(convert_page_file(path.c_str()), -1);
    EXPECT_EQ(edit_side, side_before);
    EXPECT_EQ(memcmp(before, edit_buffers, sizeof before), 0);
}

#ifdef _WIN32
TEST(convert_page_file, unwritable_file_keeps_the_page)
{
    // Another handle that shares reading but not writing: the read open
    // succeeds, the write open fails with a sharing violation (also as root
    // under Wine, where file modes would not stop the write).
    const std::string path = work_path("unwritable page");
    const std::string page = artist + "A</B></I></FONT><BR>\nline<BR>\n";
    write_file(path, page);
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const int result = convert_page_file(path.c_str());
    CloseHandle(holder);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(same_bytes(read_file(path), page)) << "the file must keep the page";
    EXPECT_TRUE(same_bytes(current_text(), "@ARTIST: A\nline\n")) << "the lyrics text stays";
    remove(path.c_str());
}
#else
TEST(convert_page_file, failed_or_lost_write_keeps_the_page)
{
    // A full disk, a failing device, a file that cannot be replaced, a write
    // or a close that reports success but does not store the text, a page
    // that cannot be opened again: the stored page stays whole, and the
    // temporary file is gone.
    const std::string folder = scratch_folder("conversion_faults");
    const std::string path = folder + "lyrics.txt";
    const std::string page = artist + "A</B></I></FONT><BR>\nline<BR>\n";
    for (const char *plan : {"write", "close", "move", "lost-write", "lost-close", "open:2"}) {
        write_file(path, page);
        ASSERT_EQ(file_faults_set(plan), 0);
        EXPECT_EQ(convert_page_file(path.c_str()), -1) << plan;
        file_faults_set(nullptr);
        EXPECT_TRUE(same_bytes(read_file(path), page)) << plan;
        EXPECT_EQ(temporary_files_in(folder), 0) << plan;
        EXPECT_TRUE(same_bytes(current_text(), "@ARTIST: A\nline\n")) << plan;
    }
    remove(path.c_str());
}

TEST(convert_page_file, unwritable_path_gives_minus_one)
{
    // A directory opens for reading (the read delivers nothing) but never for
    // writing, also for root, whom file modes would not stop.
    const std::string path = work_path("unwritable page");
    ASSERT_TRUE(make_folder(path));
    memset(edit_buffers, 0x5A, sizeof edit_buffers);
    EXPECT_EQ(convert_page_file(path.c_str()), -1);
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << "the path must be left as it was";
    EXPECT_TRUE(same_bytes(current_text(), "")) << "the buffers were cleared and converted";
    rmdir(path.c_str());
}
#endif

} // namespace
