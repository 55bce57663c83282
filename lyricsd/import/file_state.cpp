// What stat says of an import's files before and after each read. Kept apart
// from the readers so the rule "changed" is one rule for every kind of file.
#include "import/file_state.h"

namespace lyricsd {

void (*file_read_hook)(const std::string &path) = nullptr;

namespace {

file_state state_of(const struct stat &info)
{
    file_state state;
    state.exists = true;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.size = info.st_size;
    state.modified = info.st_mtim;
    state.changed = info.st_ctim;
    return state;
}

bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

file_state file_state_of(const std::string &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? state_of(info) : file_state();
}

file_state file_state_of(int fd)
{
    struct stat info {};
    return fstat(fd, &info) == 0 ? state_of(info) : file_state();
}

bool same_file_state(const file_state &before, const file_state &after)
{
    return before.exists && after.exists && before.device == after.device &&
           before.inode == after.inode && before.size == after.size &&
           same_time(before.modified, after.modified) && same_time(before.changed, after.changed);
}

file_state file_state_after_read(const std::string &path)
{
    if (file_read_hook)
        file_read_hook(path);
    return file_state_of(path);
}

} // namespace lyricsd
