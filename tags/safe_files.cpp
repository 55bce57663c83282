// The shared file steps of the writers: temporaries made with O_EXCL under
// a random suffix and locked with flock, so a sweep of another run can tell
// a live one from a dead one; writes and syncs whose errors are worded once.
#include "safe_files.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <vector>

const char sidecar_temp_marker[] = ".vgbeside-";
const char embed_copy_marker[] = ".vgembed-";

namespace {

volatile sig_atomic_t requested_stop = 0;

// Six random letters and digits, as mkstemps gives.
std::string random_suffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[temp_suffix_length] = {};
    if (getrandom(noise, sizeof noise, 0) != (ssize_t)sizeof noise) {
        // Without the kernel's randomness the time and process tell runs apart.
        unsigned long mix = (unsigned long)time(nullptr) * 2654435761u ^ (unsigned long)getpid();
        for (unsigned char &byte : noise) {
            mix = mix * 6364136223846793005u + 1442695040888963407u;
            byte = (unsigned char)(mix >> 33);
        }
    }
    std::string suffix;
    for (unsigned char byte : noise)
        suffix += letters[byte % (sizeof letters - 1)];
    return suffix;
}

// target + marker + a random suffix, with target's last name cut (at a
// UTF-8 character's start) where the whole would pass NAME_MAX: the
// temporary of a file whose name is near the limit is still made, and
// still ends as the sweep knows temporaries.
std::string temp_path_of(const std::string &target, const char *marker)
{
    const size_t slash = target.rfind('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t room = NAME_MAX - strlen(marker) - temp_suffix_length;
    size_t name_end = target.size();
    if (name_end - name_start > room) {
        name_end = name_start + room;
        while (name_end > name_start + 1 && ((unsigned char)target[name_end] & 0xC0) == 0x80)
            name_end--;
    }
    return target.substr(0, name_end) + marker + random_suffix();
}

// One attempt: a new file under a free random name, locked. *unlinked tells
// a file that a sweep removed before the lock was taken.
bool make_locked_file(const std::string &target, const char *marker, temp_file *temp,
                      bool *unlinked, std::string *reason)
{
    *unlinked = false;
    int fd = -1;
    std::string path;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        path = temp_path_of(target, marker);
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) {
            *reason = errno == EACCES ? "its folder is not writable by you" : failure_reason(errno);
            return false;
        }
    }
    struct stat info;
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || fstat(fd, &info) != 0) {
        *reason = fd < 0 ? "no free name for a temporary file" : failure_reason(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (info.st_nlink == 0) {
        close(fd);
        *unlinked = true;
        *reason = "its temporary file was removed by another run while being made";
        return false;
    }
    *temp = {path, fd, info.st_dev, info.st_ino};
    return true;
}

bool is_own_group(gid_t group)
{
    if (group == getegid())
        return true;
    int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups((size_t)count);
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; i++)
        if (groups[(size_t)i] == group)
            return true;
    return false;
}

} // namespace

std::string failure_reason(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return "the disk is full";
    return strerror(error);
}

bool make_temp_beside(const std::string &target, const char *marker, temp_file *temp,
                      std::string *reason)
{
    bool unlinked = false;
    if (make_locked_file(target, marker, temp, &unlinked, reason))
        return true;
    return unlinked && make_locked_file(target, marker, temp, &unlinked, reason);
}

void discard_temp(temp_file *temp)
{
    if (temp->fd < 0)
        return;
    struct stat info;
    if (lstat(temp->path.c_str(), &info) == 0 && info.st_dev == temp->device &&
        info.st_ino == temp->inode)
        unlink(temp->path.c_str());
    close_temp(temp);
}

void close_temp(temp_file *temp)
{
    if (temp->fd >= 0)
        close(temp->fd);
    temp->fd = -1;
}

bool write_all_at(int fd, const char *bytes, size_t size, off_t offset, std::string *reason)
{
    while (size > 0) {
        ssize_t written = pwrite(fd, bytes, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *reason = failure_reason(written < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += written;
        size -= (size_t)written;
        offset += written;
    }
    return true;
}

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_name_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sync_folder_of(const std::string &path)
{
    int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0 || errno == EINVAL; // a file system without folder syncs
    close(fd);
    return synced;
}

std::string unwritable_reason(const struct stat &info)
{
    mode_t allowed = S_IWOTH;
    if (geteuid() == 0)
        allowed = S_IWUSR | S_IWGRP | S_IWOTH;
    else if (info.st_uid == geteuid())
        allowed = S_IWUSR;
    else if (is_own_group(info.st_gid))
        allowed = S_IWGRP;
    return (info.st_mode & allowed) ? std::string() : "not writable by you";
}

std::string replace_refusal(const struct stat &info)
{
    if (S_ISLNK(info.st_mode))
        return "a symbolic link";
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (info.st_nlink > 1)
        return "more than one hard link";
    return std::string();
}

mode_t new_file_mode()
{
    static mode_t mask = [] {
        mode_t current = umask(0);
        umask(current);
        return current;
    }();
    return 0666 & ~mask;
}

int stop_signal()
{
    return requested_stop;
}

void note_stop_signal(int signal_number)
{
    if (!requested_stop)
        requested_stop = signal_number;
}

void clear_stop_signal()
{
    requested_stop = 0;
}
