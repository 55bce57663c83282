// The platform layer's new files: a temporary name never taken over an
// existing file or folder, the path buffer's edge, folders that take no file;
// and natively the fault plan that the scenario tests use.
#include "platform/file_system.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

#ifndef _WIN32
#include "platform/file_faults.h"
#endif

#ifndef VG_TEST_WORK_DIR
#error "VG_TEST_WORK_DIR must name a folder for scratch files"
#endif

namespace {

// The name counter is set by hand, so the names tried are known in advance: vg1230 is a file,
// vg1231 a folder, and vg1232 the first one free. The second half takes every name in reach to
// show how the search gives up.
TEST(create_temporary_beside, passes_over_names_that_exist)
{
    const std::string folder = scratch_folder("temporary_clash");
    ASSERT_TRUE(write_file(folder + "vg1230", "an older file"));
    make_folder(folder + "vg1231");
    // The counter is shared by the whole process and read as four hex digits, so 0x1230 makes
    // vg1230 the first name tried. It must be set before the call.
    temporary_name_next = 0x1230;
    char path[260];
    // Junk in the buffer shows that whatever path is found there afterwards was written by the
    // call.
    memset(path, 'J', sizeof path);
    output_file file;
    ASSERT_EQ(create_temporary_beside((folder + "lyrics.txt").c_str(), file_binary, path,
                                      sizeof path, &file),
              0);
    EXPECT_EQ(write_file_bytes(&file, "new", 3), 0);
    EXPECT_EQ(close_file(&file), 0);
    EXPECT_EQ(std::string(path), folder + "vg1232");
    EXPECT_EQ(read_file(folder + "vg1232"), "new");
    EXPECT_EQ(read_file(folder + "vg1230"), "an older file") << "a taken name must not be reused";
    remove((folder + "vg1232").c_str());

    // Every name it would try is taken: no file, an empty path, nothing changed.
    temporary_name_next = 0x2000;
    // Each file holds its own name as content, so a file that was overwritten or swapped with
    // another shows up in the second loop.
    for (int i = 0; i < temporary_name_tries; i++) {
        char name[16];
        snprintf(name, sizeof name, "vg%04x", 0x2000 + i);
        ASSERT_TRUE(write_file(folder + name, name));
    }
    memset(path, 'J', sizeof path);
    EXPECT_EQ(create_temporary_beside((folder + "lyrics.txt").c_str(), file_binary, path,
                                      sizeof path, &file),
              -1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(file.stream, nullptr);
    for (int i = 0; i < temporary_name_tries; i++) {
        char name[16];
        snprintf(name, sizeof name, "vg%04x", 0x2000 + i);
        EXPECT_EQ(read_file(folder + name), name);
    }
    // The first name past the range that was filled, which a search going one try too far would
    // reach.
    char next[16];
    snprintf(next, sizeof next, "vg%04x", 0x2000 + temporary_name_tries);
    EXPECT_EQ(read_file(folder + next), "") << "no name beyond the tries is taken";
}

TEST(create_temporary_beside, folders_that_take_no_file)
{
    const std::string folder = scratch_folder("temporary_no_folder");
    ASSERT_TRUE(write_file(folder + "a_file", "x"));
    // Two ways for the folder part to be unusable: it does not exist, or it names an ordinary
    // file.
    const std::string paths[] = {folder + "missing/lyrics.txt", folder + "a_file/lyrics.txt"};
    for (const std::string &lyrics : paths) {
        char path[260];
        memset(path, 'J', sizeof path);
        output_file file;
        EXPECT_EQ(create_temporary_beside(lyrics.c_str(), file_binary, path, sizeof path, &file),
                  -1)
            << lyrics;
        EXPECT_STREQ(path, "") << lyrics;
    }
    EXPECT_EQ(read_file(folder + "a_file"), "x");
}

TEST(create_temporary_beside, path_buffer_edge)
{
    // A folder of 253 characters with its separator leaves room for the
    // six-character name and the terminator in 260 bytes; one more does not.
    std::string folder = scratch_folder("temporary_edge");
    // Grows by 51 characters a round (50 letters and the separator), making each folder before the
    // one inside it. It stops at 202 or more, so one last name of at most 51 letters reaches
    // either length: from 100 it goes to 151, then 202.
    while (folder.size() < 253 - 51) {
        folder += std::string(50, 'd') + "/";
        make_folder(folder);
    }
    // The 1 taken off is for the closing separator: from 202, 50 letters and "/" give 253, and 51
    // letters and "/" give 254.
    std::string fits = folder + std::string(253 - folder.size() - 1, 'e') + "/";
    std::string one_more = folder + std::string(254 - folder.size() - 1, 'f') + "/";
    ASSERT_EQ(fits.size(), 253u);
    ASSERT_EQ(one_more.size(), 254u);
    make_folder(fits);
    make_folder(one_more);

    char path[260];
    memset(path, 'J', sizeof path);
    output_file file;
    ASSERT_EQ(create_temporary_beside((fits + "lyrics.txt").c_str(), file_binary, path, sizeof path,
                                      &file),
              0);
    close_file(&file);
    // 253 and the six-character name make 259, and the terminator takes the last of the 260 bytes.
    EXPECT_EQ(strlen(path), 259u);
    remove(path);
    memset(path, 'J', sizeof path);
    // Here 254 + 6 + 1 needs 261 bytes, so the call must fail and leave an empty path, not a
    // shortened one.
    EXPECT_EQ(create_temporary_beside((one_more + "lyrics.txt").c_str(), file_binary, path,
                                      sizeof path, &file),
              -1);
    EXPECT_STREQ(path, "");
}

#ifndef _WIN32
TEST(file_faults, plan_makes_the_named_calls_fail)
{
    const std::string folder = scratch_folder("file_faults");
    char path[260];
    output_file file;
    // A number picks which call of that kind fails, and without one it is the first: the second
    // write and the first close fail, while the writes around them pass.
    ASSERT_EQ(file_faults_set("write:2,close"), 0);
    ASSERT_EQ(create_temporary_beside((folder + "lyrics.txt").c_str(), file_binary, path,
                                      sizeof path, &file),
              0);
    EXPECT_EQ(write_file_bytes(&file, "a", 1), 0);
    EXPECT_EQ(write_file_bytes(&file, "b", 1), -1);
    EXPECT_EQ(write_file_bytes(&file, "c", 1), 0);
    EXPECT_EQ(close_file(&file), -1);
    EXPECT_EQ(read_file(path), "ac") << "a failed write writes nothing; the close still closes";
    // The plan is still set but names no move, so this one goes through and leaves lyrics.txt
    // holding "ac" for the steps below.
    EXPECT_EQ(replace_file(path, (folder + "lyrics.txt").c_str()), 0);

    ASSERT_EQ(file_faults_set("create"), 0);
    EXPECT_EQ(
        create_temporary_beside((folder + "x.txt").c_str(), file_binary, path, sizeof path, &file),
        -1);
    ASSERT_EQ(file_faults_set("move:1"), 0);
    EXPECT_EQ(replace_file((folder + "lyrics.txt").c_str(), (folder + "moved.txt").c_str()), -1);
    // A failed move must leave its source in place with its content.
    EXPECT_EQ(read_file(folder + "lyrics.txt"), "ac");
    ASSERT_EQ(file_faults_set("open:2"), 0);
    FILE *opened = open_for_reading((folder + "lyrics.txt").c_str());
    ASSERT_NE(opened, nullptr);
    fclose(opened);
    // file_writable opens the file too and shares one count with open_for_reading, so this is open
    // number two and the next line's is number three.
    EXPECT_FALSE(file_writable((folder + "lyrics.txt").c_str())) << "the second open fails";
    EXPECT_TRUE(file_writable((folder + "lyrics.txt").c_str()));

    // Plans it cannot read make nothing fail.
    for (const char *plan :
         {"write:0", "write:", "writes", "write:1,", "flush", ":1", "lost-open", "lost-write:x"}) {
        EXPECT_EQ(file_faults_set(plan), -1) << plan;
        EXPECT_EQ(file_fault_for(file_write), fault_none) << plan;
    }
    // A plan stays in force after the call that set it, so it is taken off before other tests use
    // the same functions.
    file_faults_set(nullptr);
}

// Losses that no call reports, as a runtime that drops a failed flush: each
// call says it succeeded, and the close finds that the file holds fewer
// bytes than were handed to it. Without a loss the same calls pass.
TEST(file_faults, unreported_losses_are_found_at_the_close)
{
    const std::string folder = scratch_folder("file_losses");
    // The binary rows make two writes, "ab" and "cd", so losing the first leaves "cd" and losing
    // the second leaves "ab". The text rows hand over one line that goes out as a single write
    // with each line end as \r\n, so one lost write leaves nothing.
    struct {
        const char *plan;
        bool text;
        int close_result;
        const char *left; // what the closed file holds
    } rows[] = {
        {"", false, 0, "abcd"},
        {"lost-write", false, -1, "cd"},
        {"lost-write:2", false, -1, "ab"},
        {"lost-close", false, -1, ""},
        {"", true, 0, "ab\r\ncd\r\n"},
        {"lost-write", true, -1, ""},
        {"lost-close", true, -1, ""},
    };
    for (const auto &row : rows) {
        ASSERT_EQ(file_faults_set(row.plan), 0);
        char path[260];
        output_file file;
        ASSERT_EQ(create_temporary_beside((folder + "lyrics.txt").c_str(),
                                          row.text ? file_text : file_binary, path, sizeof path,
                                          &file),
                  0);
        if (row.text) {
            // The write must report success even in the rows that lose its bytes; only the close
            // may tell.
            EXPECT_EQ(write_text_line(&file, "ab\ncd"), 0) << row.plan;
        } else {
            EXPECT_EQ(write_file_bytes(&file, "ab", 2), 0) << row.plan;
            EXPECT_EQ(write_file_bytes(&file, "cd", 2), 0) << row.plan;
        }
        EXPECT_EQ(close_file(&file), row.close_result) << row.plan << (row.text ? " text" : "");
        // Read only after the close, since the file's final content is not settled before it.
        EXPECT_EQ(read_file(path), row.left) << row.plan << (row.text ? " text" : "");
        remove(path);
    }
    file_faults_set(nullptr);
}
#endif

} // namespace
