// The sweep: a work list of folders (no recursion), each temporary opened
// without following links, tried with a non-blocking flock, and unlinked
// only while its path still names the file that was opened.
#include "stale_temps.h"

#include "safe_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts back from the end: with a 10-byte marker and a six-byte suffix, a 21-byte name has its
// marker at 21 - 6 - 10 = 5.
bool ends_in_marker(const std::string &name, const char *marker)
{
    const size_t marker_size = strlen(marker);
    // Equality is refused too, so at least one byte precedes the marker; this also keeps the
    // unsigned subtraction below from wrapping.
    if (name.size() <= marker_size + temp_suffix_length)
        return false;
    const size_t at = name.size() - temp_suffix_length - marker_size;
    if (name.compare(at, marker_size, marker) != 0)
        return false;
    for (size_t i = at + marker_size; i < name.size(); i++) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes path when it is stale; adds it to *removed then.
void sweep_file(const std::string &path, time_t now, std::vector<std::string> *removed,
                std::vector<std::string> *problems)
{
    // The path may have changed since sweep_folder's lstat: O_NOFOLLOW makes a link fail here, and
    // O_NONBLOCK keeps a FIFO from hanging the sweep.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            problems->push_back(path + ": " + strerror(errno));
        return;
    }
    struct stat held, named;
    // A failed lock is not final: a file past the age limit goes even while another process holds
    // it.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Device and inode must match, since a writer may have renamed its temporary away and another
    // file may now bear the name.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        (locked || now - held.st_mtime > stale_temp_seconds) && lstat(path.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        if (unlink(path.c_str()) == 0)
            removed->push_back(path);
        else if (errno != ENOENT)
            problems->push_back(path + ": " + strerror(errno));
    }
    // Closing drops the lock, so it comes after the unlink.
    close(fd);
}

// Lists one folder: its folders go on the work list, its temporaries are swept.
bool sweep_folder(const std::string &folder, time_t now, std::vector<std::string> *folders,
                  std::vector<std::string> *removed, std::vector<std::string> *problems)
{
    DIR *listing = opendir(folder.c_str());
    if (!listing) {
        problems->push_back(folder + ": " + strerror(errno));
        return false;
    }
    while (const dirent *entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder;
        // An empty folder name already failed in opendir, so back() has a character to read.
        if (path.back() != '/')
            path += '/';
        path += name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        // lstat reports a link as itself, so a link to a folder matches neither branch and cannot
        // cause a loop.
        if (S_ISDIR(info.st_mode))
            folders->push_back(path);
        else if (S_ISREG(info.st_mode) && is_writer_temp_name(name))
            sweep_file(path, now, removed, problems);
    }
    closedir(listing);
    return true;
}

} // namespace

bool is_writer_temp_name(const std::string &name)
{
    return ends_in_marker(name, embed_copy_marker) || ends_in_marker(name, sidecar_temp_marker);
}

bool sweep_stale_temps(const std::string &root, time_t now, std::vector<std::string> *removed,
                       std::vector<std::string> *problems)
{
    std::vector<std::string> folders;
    if (!sweep_folder(root, now, &folders, removed, problems))
        return false;
    while (!folders.empty()) {
        // Copied, because pop_back destroys the element and sweep_folder pushes onto this same
        // vector.
        const std::string folder = folders.back();
        folders.pop_back();
        // The result is ignored: an unlistable subfolder is already in *problems, and only root
        // decides the return value.
        sweep_folder(folder, now, &folders, removed, problems);
    }
    return true;
}
