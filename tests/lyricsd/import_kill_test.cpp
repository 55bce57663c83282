// An import killed at any moment leaves the catalogue it was adding to whole:
// lyricsd list opens it with every song it had, and the next import clears
// what the killed ones left beside it.
#include "server_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Enough songs that an import takes a good part of a second, so the kills
// land in every phase: the copy, the stores, the commit, the rename.
constexpr int new_songs = 3000;
constexpr int kills = 24;

void write_songs(const temp_dir &dir, const std::string &folder, const std::string &artist,
                 int count)
{
    for (int i = 0; i < count; ++i)
        dir.write(folder + "/" + std::to_string(i) + ".txt",
                  "Artist: " + artist + "\nAlbum: Album " + std::to_string(i % 50) +
                      "\nTitle: Song " + std::to_string(i) + "\n\nline one of " +
                      std::to_string(i) + "\nline two\n\nsecond verse\n");
}

// Starts "lyricsd import" with its output dropped; returns its process id.
pid_t start_import(const std::vector<std::string> &args)
{
    std::vector<std::string> command = {LYRICSD_PATH, "import"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start lyricsd import");
    return pid;
}

std::size_t line_count(const std::string &text)
{
    std::size_t count = 0;
    for (char c : text)
        count += c == '\n';
    return count;
}

// Whether every line of part is a line of whole.
bool has_every_line(const std::string &whole, const std::string &part)
{
    std::set<std::string> lines;
    std::istringstream in(whole);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    std::istringstream wanted(part);
    for (std::string line; std::getline(wanted, line);)
        if (!lines.count(line))
            return false;
    return true;
}

TEST(ImportKill, OlderCatalogueStaysWhole)
{
    temp_dir dir;
    write_songs(dir, "old", "Old Artist", 200);
    write_songs(dir, "new", "New Artist", new_songs);
    std::string db = (dir.path() / "catalogue.sqlite").string();
    ASSERT_EQ(run_lyricsd({"import", "--catalogue", db, (dir.path() / "old").string()}), 0);
    std::string old_listing;
    ASSERT_EQ(run_lyricsd({"list", "--catalogue", db}, &old_listing), 0);
    ASSERT_EQ(line_count(old_listing), 200u);

    // How long a whole import takes here, to spread the kills over it.
    std::vector<std::string> import_args = {"--catalogue", db, (dir.path() / "new").string()};
    auto start = std::chrono::steady_clock::now();
    {
        std::string scratch = (dir.path() / "scratch.sqlite").string();
        ASSERT_EQ(run_lyricsd({"import", "--catalogue", scratch, (dir.path() / "new").string()}),
                  0);
    }
    auto whole = std::chrono::steady_clock::now() - start;

    for (int attempt = 0; attempt < kills; ++attempt) {
        SCOPED_TRACE("kill " + std::to_string(attempt));
        pid_t pid = start_import(import_args);
        std::this_thread::sleep_for(whole * attempt / kills);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        // The old catalogue, or, when the kill came after the rename, the
        // whole new one: never a part.
        std::string listing;
        ASSERT_EQ(run_lyricsd({"list", "--catalogue", db}, &listing), 0);
        bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (finished || line_count(listing) != 200u) {
            EXPECT_EQ(line_count(listing), 200u + new_songs);
            EXPECT_TRUE(has_every_line(listing, old_listing));
            break;
        }
        EXPECT_TRUE(listing == old_listing);
    }

    // A finished import adds every song and leaves nothing beside the catalogue.
    ASSERT_EQ(run_lyricsd({"import", "--catalogue", db, (dir.path() / "new").string()}), 0);
    std::string listing;
    ASSERT_EQ(run_lyricsd({"list", "--catalogue", db}, &listing), 0);
    EXPECT_EQ(line_count(listing), 200u + new_songs);
    EXPECT_TRUE(has_every_line(listing, old_listing));
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("catalogue.sqlite."), std::string::npos)
            << entry.path();
}

} // namespace
