// Replaces a catalogue file whole. The new file lies in the target's folder
// so the final rename is atomic; each is locked while its import runs, which
// tells a live import's file from one a kill left behind.
#include "catalogue/catalogue_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lyricsd {

namespace {

namespace fs = std::filesystem;

std::runtime_error system_failure(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string new_file_prefix(const fs::path &target)
{
    return target.filename().string() + ".new-";
}

// Removes new files of target that no running import holds locked, and the
// journals SQLite may have left beside them.
void remove_abandoned(const fs::path &target)
{
    std::string prefix = new_file_prefix(target);
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 ||
            name.find('-', prefix.size()) != std::string::npos)
            continue;
        int fd = open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
            fs::remove(it->path().string() + "-journal", ignored);
        }
        close(fd);
    }
}

// Copies the catalogue at from into the empty file at to through SQLite, so
// a journal left beside from by an older import is rolled back, not copied.
void copy_catalogue(const std::string &from, const std::string &to)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *statement = nullptr;
    int status = sqlite3_open_v2(from.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (status == SQLITE_OK)
        status = sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &statement, nullptr);
    if (status == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, to.c_str(), -1, SQLITE_TRANSIENT);
        status = sqlite3_step(statement);
    }
    std::string message = db ? sqlite3_errmsg(db) : "no memory";
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (status != SQLITE_DONE)
        throw std::runtime_error("cannot copy " + from + ": " + message);
}

void sync_path(const std::string &path, int flags)
{
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        throw system_failure("cannot open " + path);
    int status = fsync(fd);
    close(fd);
    if (status != 0)
        throw system_failure("cannot flush " + path);
}

} // namespace

catalogue_replacement::catalogue_replacement(const std::string &target, bool keep_songs)
    : target_(target)
{
    fs::path target_path(target);
    remove_abandoned(target_path);
    std::string pattern = target + ".new-XXXXXX";
    lock_fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (lock_fd_ < 0)
        throw system_failure("cannot create a new catalogue beside " + target);
    path_ = pattern;
    if (flock(lock_fd_, LOCK_EX) != 0) {
        int saved = errno;
        unlink(path_.c_str());
        close(lock_fd_);
        errno = saved;
        throw system_failure("cannot lock " + path_);
    }
    std::error_code error;
    if (keep_songs && fs::exists(target_path, error)) {
        try {
            copy_catalogue(target, path_);
        } catch (...) {
            unlink(path_.c_str());
            close(lock_fd_);
            throw;
        }
    }
}

catalogue_replacement::~catalogue_replacement()
{
    if (!committed_) {
        unlink(path_.c_str());
        unlink((path_ + "-journal").c_str());
    }
    close(lock_fd_);
}

void catalogue_replacement::commit()
{
    sync_path(path_, O_RDONLY);
    // A new file is made with mode 600; the catalogue keeps the mode of the
    // file it replaces (a server may run as another user), else 644.
    struct stat old_file {};
    fchmod(lock_fd_, stat(target_.c_str(), &old_file) == 0 ? old_file.st_mode & 07777 : 0644);
    if (rename(path_.c_str(), target_.c_str()) != 0)
        throw system_failure("cannot move " + path_ + " over " + target_);
    committed_ = true;
    fs::path folder = fs::path(target_).parent_path();
    sync_path(folder.empty() ? "." : folder.string(), O_RDONLY | O_DIRECTORY);
}

} // namespace lyricsd
