// Whether a file changed while an import read it: what stat says of it
// before and after the read, and the reads again that this calls for. Every
// reader of an import's files reads through here, so a test can change a
// file between the two looks, or stand in for stat (file_hooks).
#pragma once

#include <string>

#include <sys/stat.h>
#include <time.h>

namespace lyricsd {

// What a change to a file alters: its identity (a file renamed over the
// path is another inode), its size and its modification and change times.
struct file_state {
    bool exists = false; // stat succeeded
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

// The state of the file at path; exists is false when stat fails.
file_state file_state_of(const std::string &path);

// Whether two looks saw the same file unchanged.
bool same_file_state(const file_state &before, const file_state &after);

// The calls a test takes over: stat, and a call with the file's path after
// each read, before the look that ends it (a test changes the file there).
struct file_state_hooks {
    int (*stat_file)(const char *path, struct stat *info) = ::stat;
    void (*after_read)(const std::string &path) = nullptr;
};
extern file_state_hooks file_hooks;

// How one read of a file went, as the looks before and after it tell.
enum class read_outcome {
    unchanged, // the file stayed the same
    changed,   // it changed: the bytes read may be half old, half new
    // The same as far as stat tells, but the file changed in the clock tick
    // the read began in, and a rewrite within one tick leaves the same
    // times (and often the same size): wait_past_change, then read again.
    unsure,
};

// The two looks around one read of a file.
class read_watch {
  public:
    // The look before: the clock, then the file's state.
    explicit read_watch(const std::string &path);
    // The look after: file_hooks.after_read, then the file's state. read_whole:
    // false when the reader saw the file change under it (fewer bytes than
    // its size, say).
    read_outcome finish(bool read_whole);
    // After unsure: waits (one clock tick, a few milliseconds) until a change
    // to the file would show as a later change time; false when the change
    // time lies too far ahead of the clock to wait for (a clock set back, a
    // file server's clock), and stat can tell no more.
    bool wait_past_change() const;

  private:
    std::string path_;
    timespec start_{}; // the coarse clock, which file times come from
    file_state before_;
    file_state after_;
};

// A file is read once more after a change, and refused after another; the
// reads also give room for a read again after an unsure one.
constexpr int max_changes = 2;
constexpr int max_reads = 4;
// What an import says of a file read_unchanged refused.
constexpr const char *changed_while_read =
    "changed while it was read, and again when read once more";

// Reads the file at path with read_once (true: it read the file whole;
// false: it saw the file change under it) until it reads it unchanged, at
// most max_reads times. Returns false when the file changed max_changes
// times, or was still changing at the last read.
template <typename Read> bool read_unchanged(const std::string &path, Read read_once)
{
    int changes = 0;
    for (int reads = 0; reads < max_reads; ++reads) {
        read_watch watch(path);
        read_outcome outcome = watch.finish(read_once());
        if (outcome == read_outcome::unchanged)
            return true;
        if (outcome == read_outcome::changed && ++changes == max_changes)
            return false;
        if (outcome == read_outcome::unsure && !watch.wait_past_change())
            return true;
    }
    return false;
}

} // namespace lyricsd
