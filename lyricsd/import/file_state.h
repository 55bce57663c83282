// Whether a file changed while an import read it: what stat says of it
// before and after the read. Every reader of an import's files looks through
// here, so a test can change a file between the two looks (file_read_hook).
#pragma once

#include <string>

#include <sys/stat.h>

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

// The state of the file at path, or of the open file fd; exists is false
// when stat fails.
file_state file_state_of(const std::string &path);
file_state file_state_of(int fd);

// Whether two looks saw the same file unchanged. A rewrite to the same size
// within one tick of the file system's clock leaves all of it alike, and
// goes unseen; every other change shows.
bool same_file_state(const file_state &before, const file_state &after);

// Called with the file's path after each read, before the look that ends it;
// null but in tests, which change the file there.
extern void (*file_read_hook)(const std::string &path);

// The look that ends a read of path: file_read_hook, then file_state_of.
file_state file_state_after_read(const std::string &path);

} // namespace lyricsd
