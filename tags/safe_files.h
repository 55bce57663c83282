// The file steps every write beside a user's audio file shares: a private
// temporary beside the target (made exclusively, locked, checked not swept
// away before the lock was taken), whole writes that tell a full disk, the
// folder's fsync, the checks of a file that is to be replaced, and the stop
// signal's flag. Kept apart so the sidecars, the embedding and the sweep use
// one form of each.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// How a write of one track's file came out: written, left by a rule (the
// reason says which), failed (an error, said in the reason) or given up at a
// stop signal before anything was replaced.
enum write_outcome { write_done, write_left, write_failed, write_interrupted };

// What a temporary's name carries before its six random letters and digits:
// NAME.txt.vgbeside-Ab12Cd, NAME.flac.vgembed-Ab12Cd.
extern const char sidecar_temp_marker[];
extern const char embed_copy_marker[];
constexpr size_t temp_suffix_length = 6;
// A temporary this old (by its modification time) is stale even when a
// process holds its lock.
constexpr long stale_temp_seconds = 60 * 60;

// A temporary that is ours: its path, an open descriptor on it holding an
// exclusive flock, and its identity (to remove it only while the path still
// names it).
struct temp_file {
    std::string path;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// Why a call failed, in a few words: ENOSPC and EDQUOT are "the disk is
// full", the rest strerror's text.
std::string failure_reason(int error);
// Creates target + marker + six random letters and digits exclusively (mode
// 0600), takes an exclusive flock on it, and checks that it was not unlinked
// by a sweep before the lock was taken; if it was, tries once more with a
// new name. False with *reason when it cannot.
bool make_temp_beside(const std::string &target, const char *marker, temp_file *temp,
                      std::string *reason);
// Removes the temporary when its path still names it, and closes it (which
// releases the lock). Nothing happens for a temp_file without a descriptor.
void discard_temp(temp_file *temp);
// Closes a temporary that was renamed into place, releasing its lock.
void close_temp(temp_file *temp);
// Writes all size bytes at offset; false with *reason ("the disk is full",
// ...) otherwise.
bool write_all_at(int fd, const char *bytes, size_t size, off_t offset, std::string *reason);
// The folder holding path ("." for a bare name).
std::string folder_of(const std::string &path);
// The last component of path.
std::string file_name_of(const std::string &path);
// Makes a rename in path's folder durable (fsync of the folder). False when
// the folder cannot be opened or synced.
bool sync_folder_of(const std::string &path);
// "" when a file with these mode bits and owners may be written by this
// process, else "not writable by you". Decided from the mode bits against
// the effective user and groups, so that also root leaves a file that has
// no write bit at all (made read-only on purpose) as it is.
std::string unwritable_reason(const struct stat &info);
// "" when the file that lstat gave info for may be replaced by a rename,
// else why not: "a symbolic link", "more than one hard link", "not a regular
// file".
std::string replace_refusal(const struct stat &info);
// The permission bits a new file gets here: 0666 without the umask.
mode_t new_file_mode();
// The signal asked to stop (SIGINT or SIGTERM), 0 while none came. Set by
// the handler note_stop_signal; the writers look at it between steps.
int stop_signal();
void note_stop_signal(int signal_number);
// Forgets a stop signal (for a program, or a test, that goes on).
void clear_stop_signal();
