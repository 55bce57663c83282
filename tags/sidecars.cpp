// Sidecar writing: every temporary is complete and synced before the first
// rename, so a full disk or a stop signal leaves the track's old state, and a
// rename without replacement (renameat2's RENAME_NOREPLACE) never overwrites
// a file that another program made meanwhile.
#include "sidecars.h"

#include "safe_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "" when nothing at path stops a write there, else why (naming the file).
std::string target_refusal(const std::string &path, bool replace)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::string() : file_name_of(path) + ": " + failure_reason(errno);
    if (!replace)
        return file_name_of(path) + " appeared while this run wrote it; left as it is";
    std::string refusal = replace_refusal(info);
    if (refusal.empty())
        refusal = unwritable_reason(info);
    return refusal.empty() ? refusal : file_name_of(path) + " is " + refusal;
}

bool fill_temp(const sidecar &file, temp_file *temp, std::string *reason)
{
    if (!make_temp_beside(file.path, sidecar_temp_marker, temp, reason))
        return false;
    if (!write_all_at(temp->fd, file.bytes.data(), file.bytes.size(), 0, reason))
        return false;
    if (fchmod(temp->fd, new_file_mode()) != 0 || fsync(temp->fd) != 0) {
        *reason = failure_reason(errno);
        return false;
    }
    return true;
}

// Moves the temporary to path; without replace only when path is free.
bool move_into_place(const temp_file &temp, const std::string &path, bool replace,
                     std::string *reason, bool *in_the_way)
{
    int moved = -1;
    if (replace) {
        moved = rename(temp.path.c_str(), path.c_str());
    } else {
        moved = renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        // A file system without the flag: the check just made stands.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            *reason = target_refusal(path, false);
            moved = reason->empty() ? rename(temp.path.c_str(), path.c_str()) : -1;
            errno = reason->empty() ? errno : EEXIST;
        }
    }
    if (moved == 0)
        return true;
    *in_the_way = errno == EEXIST;
    *reason = errno == EEXIST ? file_name_of(path) + " appeared while this run wrote it; left "
                                                     "as it is"
                              : file_name_of(path) + ": " + failure_reason(errno);
    return false;
}

} // namespace

std::string sidecar_base(const std::string &audio_path)
{
    size_t slash = audio_path.rfind('/');
    size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = audio_path.rfind('.');
    if (dot == std::string::npos || dot <= name_start)
        return audio_path;
    return audio_path.substr(0, dot);
}

write_outcome write_sidecars(const std::vector<sidecar> &files, bool replace,
                             std::vector<std::string> *written, std::string *reason)
{
    written->clear();
    reason->clear();
    for (const sidecar &file : files)
        if (!(*reason = target_refusal(file.path, replace)).empty())
            return write_left;
    std::vector<temp_file> temps(files.size());
    bool filled = true;
    for (size_t i = 0; i < files.size() && filled; i++)
        filled = fill_temp(files[i], &temps[i], reason);
    // Once the first file is moved the others follow, so a stop leaves the
    // track with all of its files or none.
    const bool stopped = filled && stop_signal();
    bool in_the_way = false;
    for (size_t i = 0; i < files.size() && filled && !stopped; i++) {
        if (!move_into_place(temps[i], files[i].path, replace, reason, &in_the_way))
            break;
        close_temp(&temps[i]);
        written->push_back(files[i].path);
    }
    for (temp_file &temp : temps)
        discard_temp(&temp);
    if (!written->empty() && !sync_folder_of(files[0].path))
        fprintf(stderr, "vgtags: warning: the folder of a lyrics file could not be synced\n");
    if (written->size() == files.size())
        return write_done;
    if (stopped) {
        *reason = "interrupted";
        return write_interrupted;
    }
    return in_the_way ? write_left : write_failed;
}
