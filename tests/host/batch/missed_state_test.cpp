// The missed-songs state: its lines read back as written whatever bytes the
// names hold, older lines without what they were missed against read as of
// unknown origin, a damaged file named by its line and ignored, the 24-hour
// rule at its edges, a miss kept apart from misses against another catalogue
// or server, and a save that never leaves a half-written or stray file.
#include "batch/missed_state.h"

#include "show_bytes.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>

#ifdef _WIN32
#include <io.h>
#else
#include <dirent.h>
#endif

#ifndef VG_TEST_WORK_DIR
#error "VG_TEST_WORK_DIR must name a folder for scratch files"
#endif

namespace {

constexpr int64_t now = 1700000000;

// A folder for one test without a state file, with a trailing separator.
std::string state_folder(const std::string &name)
{
    const std::string folder = scratch_folder("host_" + name);
    remove((folder + missed_state_file_name).c_str());
    return folder;
}

// The names in folder, to see that no temporary file stays behind.
std::vector<std::string> folder_names(const std::string &folder)
{
    std::vector<std::string> names;
#ifdef _WIN32
    _finddata_t entry;
    intptr_t search = _findfirst((folder + "*").c_str(), &entry);
    if (search != -1) {
        do
            if (std::string(entry.name) != "." && std::string(entry.name) != "..")
                names.push_back(entry.name);
        while (_findnext(search, &entry) == 0);
        _findclose(search);
    }
#else
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
#endif
    return names;
}

TEST(missed_state_text, names_with_any_byte_read_back_as_written)
{
    const std::vector<missed_song> songs = {
        {now, "Mira Castell", "Rue des \xC9toiles", "Caf\xE9 Noir", ""},
        {now - 5, "Tab\there", "Back\\slash", "New\nline\r\x01\x7F", ""},
        {now - 7, "A", "B", "C", "catalogue /m%C3%BCsic/x.sqlite 1\t2\\"},
    };
    const std::string text = format_missed_state(songs);
    // A line without what it was missed against is as older runs wrote it.
    EXPECT_EQ(show_bytes(text),
              show_bytes("1700000000\tMira Castell\tRue des \xC9toiles\tCaf\xE9 Noir\n"
                         "1699999995\tTab\\there\tBack\\\\slash\tNew\\nline\\r\\x01\\x7F\n"
                         "1699999993\tA\tB\tC\tcatalogue /m%C3%BCsic/x.sqlite 1\\t2\\\\\n"));
    std::vector<missed_song> read;
    int line = -1;
    ASSERT_TRUE(parse_missed_state(text, &read, &line));
    ASSERT_EQ(read.size(), songs.size());
    for (size_t i = 0; i < songs.size(); i++) {
        EXPECT_EQ(read[i].when, songs[i].when);
        EXPECT_EQ(show_bytes(read[i].artist + "|" + read[i].album + "|" + read[i].song + "|" +
                             read[i].against),
                  show_bytes(songs[i].artist + "|" + songs[i].album + "|" + songs[i].song + "|" +
                             songs[i].against));
    }
}

TEST(missed_state_text, damaged_text_names_its_first_bad_line)
{
    const std::string good = "1700000000\tA\tB\tC\n";
    struct {
        const char *name;
        std::string text;
        int line;
    } cases[] = {
        {"three_fields", good + "1700000000\tA\tB\n", 2},
        {"six_fields", "1\tA\tB\tC\tD\tE\n", 1},
        {"empty_against", good + "1\tA\tB\tC\t\n", 2},
        {"malformed_escape_in_against", "1\tA\tB\tC\tD\\\n", 1},
        {"time_not_a_number", good + good + "17e8\tA\tB\tC\n", 3},
        {"negative_time", "-5\tA\tB\tC\n", 1},
        {"empty_time", "\tA\tB\tC\n", 1},
        {"time_too_long", "1234567890123456789\tA\tB\tC\n", 1},
        {"malformed_escape", good + "1\tA\\q\tB\tC\n", 2},
        {"blank_line", good + "\n" + good, 2},
        {"cut_mid_line", good + "17000", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<missed_song> read = {{1, "x", "y", "z", ""}};
        int line = -1;
        EXPECT_FALSE(parse_missed_state(c.text, &read, &line));
        EXPECT_EQ(line, c.line);
        EXPECT_TRUE(read.empty());
    }
}

TEST(missed_recently, holds_for_24_hours_and_never_for_a_time_ahead)
{
    struct {
        const char *name;
        int64_t age; // now - when
        bool recent;
    } cases[] = {
        {"just_now", 0, true},
        {"one_second_short_of_a_day", missed_memory_seconds - 1, true},
        {"a_day", missed_memory_seconds, false},
        {"two_days", 2 * missed_memory_seconds, false},
        {"ahead_of_the_clock", -1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<missed_song> songs = {{now - c.age, "A", "B", "C", "server h:1"}};
        EXPECT_EQ(missed_recently(songs, "A", "B", "C", "server h:1", now), c.recent);
        // Another song, or the same one in another album, is not the one missed.
        EXPECT_FALSE(missed_recently(songs, "A", "B", "D", "server h:1", now));
        EXPECT_FALSE(missed_recently(songs, "A", "X", "C", "server h:1", now));
    }
}

// A miss says nothing of another catalogue or server; one of unknown origin
// (an older line) says nothing of any that is named, and counts only for a
// run that names none either (vghost by hand, as it always did).
TEST(missed_recently, only_against_what_missed_it)
{
    struct {
        const char *name;
        const char *missed_against, *asked_against;
        bool recent;
    } cases[] = {
        {"same_catalogue", "catalogue /a.sqlite 5 9", "catalogue /a.sqlite 5 9", true},
        {"other_catalogue", "catalogue /a.sqlite 5 9", "catalogue /b.sqlite 5 9", false},
        {"catalogue_imported_again", "catalogue /a.sqlite 5 9", "catalogue /a.sqlite 6 9", false},
        {"a_server", "catalogue /a.sqlite 5 9", "server 127.0.0.1:8080", false},
        {"unknown_origin", "", "catalogue /a.sqlite 5 9", false},
        {"named_against_none", "server 127.0.0.1:8080", "", false},
        {"neither_named", "", "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<missed_song> songs = {{now, "A", "B", "C", c.missed_against}};
        EXPECT_EQ(missed_recently(songs, "A", "B", "C", c.asked_against, now), c.recent);
    }
}

TEST(remember_missed, replaces_the_song_and_drops_old_entries)
{
    std::vector<missed_song> songs = {{now - 10, "A", "B", "C", ""},
                                      {now - missed_memory_seconds, "Old", "B", "C", ""},
                                      {now - 20, "Kept", "B", "C", ""},
                                      {now - 30, "A", "B", "C", "server x:1"}};
    remember_missed(&songs, "A", "B", "C", "", now);
    EXPECT_EQ(show_bytes(format_missed_state(songs)),
              show_bytes("1699999980\tKept\tB\tC\n1699999970\tA\tB\tC\tserver x:1\n"
                         "1700000000\tA\tB\tC\n"));
    EXPECT_TRUE(forget_missed(&songs, "Kept", "B", "C", ""));
    EXPECT_FALSE(forget_missed(&songs, "Kept", "B", "C", ""));
    // Found against one server, it stays missed against the other.
    EXPECT_TRUE(forget_missed(&songs, "A", "B", "C", ""));
    EXPECT_EQ(show_bytes(format_missed_state(songs)),
              show_bytes("1699999970\tA\tB\tC\tserver x:1\n"));
}

TEST(missed_state_file, saved_state_loads_back_and_leaves_no_temporary_file)
{
    const std::string folder = state_folder("saved");
    const std::string path = folder + missed_state_file_name;
    ASSERT_TRUE(write_file(path, "1\tolder\tstate\there\n"));
    const std::vector<missed_song> songs = {{now, "A", "B", "C", ""},
                                            {now - 1, "D", "E", "F", "server h:2"}};
    std::string error;
    ASSERT_TRUE(save_missed_state(path, songs, &error)) << error;
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{missed_state_file_name});
    std::string warning = "junk";
    const std::vector<missed_song> loaded = load_missed_state(path, &warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(show_bytes(format_missed_state(loaded)), show_bytes(format_missed_state(songs)));
}

TEST(missed_state_file, missing_file_is_an_empty_state_without_a_warning)
{
    std::string warning = "junk";
    EXPECT_TRUE(
        load_missed_state(state_folder("missing") + missed_state_file_name, &warning).empty());
    EXPECT_EQ(warning, "");
}

TEST(missed_state_file, damaged_file_is_ignored_with_a_warning_naming_its_line)
{
    const std::string path = state_folder("damaged") + missed_state_file_name;
    const char damaged[] = "1700000000\tA\tB\tC\n\x00\x01garbage";
    ASSERT_TRUE(write_file(path, std::string(damaged, sizeof damaged - 1)));
    std::string warning;
    EXPECT_TRUE(load_missed_state(path, &warning).empty());
    EXPECT_NE(warning.find("line 2 is damaged; the file is ignored"), std::string::npos) << warning;
}

TEST(missed_state_file, save_into_a_missing_folder_fails_and_says_so)
{
    const std::string path =
        std::string(VG_TEST_WORK_DIR) + "/host_no_such_folder/" + missed_state_file_name;
    std::string error;
    EXPECT_FALSE(save_missed_state(path, {{now, "A", "B", "C", ""}}, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

} // namespace

// The batch's one-pass merge must leave what the step-by-step rules leave,
// for any order of misses and finds, repeated songs and expiring entries.
TEST(apply_missed_changes, agrees_with_remembering_and_forgetting_one_by_one)
{
    const std::vector<missed_song> start = {{now - missed_memory_seconds + 30, "Old", "B", "C", ""},
                                            {now - 10, "A", "B", "C", ""},
                                            {now - 5, "D", "E", "F", ""},
                                            {now - 7, "A", "B", "C", "server s:1"}};
    const char *const songs[] = {"A", "D", "G", "Old"};
    const char *const againsts[] = {"", "server s:1"};
    unsigned seed = 12345;
    for (int round = 0; round < 200; round++) {
        std::vector<missed_song> expected = start;
        std::vector<missed_change> changes;
        int64_t when = now, last_miss = now;
        const int count = (int)(seed % 7);
        for (int i = 0; i < count; i++) {
            seed = seed * 1103515245u + 12345u;
            const char *artist = songs[(seed >> 8) % 4];
            const bool missed = (seed >> 4) % 2 == 0;
            when += (int64_t)((seed >> 12) % 40);
            const char *against = againsts[(seed >> 20) % 2];
            changes.push_back({missed, when, artist, "B", "C", against});
            if (missed) {
                remember_missed(&expected, artist, "B", "C", against, when);
                last_miss = when;
            } else {
                forget_missed(&expected, artist, "B", "C", against);
            }
        }
        std::vector<missed_song> merged = start;
        // The one-by-one rules drop old entries at each miss's time.
        apply_missed_changes(&merged, changes, last_miss);
        ASSERT_EQ(show_bytes(format_missed_state(merged)),
                  show_bytes(format_missed_state(expected)))
            << "round " << round;
        seed = seed * 1103515245u + 12345u;
    }
}

TEST(missed_state_file, saved_changes_keep_what_another_run_saved_meanwhile)
{
    const int64_t now = (int64_t)time(nullptr); // the save drops what is not recent now
    const std::string path = state_folder("merged") + missed_state_file_name;
    std::string warning, error;
    ASSERT_TRUE(save_missed_changes(
        path, {{true, now, "A", "B", "C", ""}, {true, now, "X", "Y", "Z", ""}}, &warning, &error))
        << error;
    // Another run, whose last miss came before the first run's, saves its own.
    ASSERT_TRUE(save_missed_changes(
        path, {{true, now - 9, "D", "E", "F", ""}, {false, now - 8, "X", "Y", "Z", ""}}, &warning,
        &error))
        << error;
    EXPECT_EQ(warning, "");
    EXPECT_EQ(
        show_bytes(format_missed_state(load_missed_state(path, &warning))),
        show_bytes(std::to_string(now) + "\tA\tB\tC\n" + std::to_string(now - 9) + "\tD\tE\tF\n"));
}
