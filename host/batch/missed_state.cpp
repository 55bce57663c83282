// The missed-songs state file: its text form, the 24-hour rule, and the
// reading and replacing of the file, which never lets a failed or interrupted
// write leave a half-written state behind.
#include "batch/missed_state.h"

#include "lists/tab_fields.h"
#include "lookup/host_output.h"
#include "lookup/lyrics_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <unordered_map>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

const char missed_state_file_name[] = ".versegrab-missed";

namespace {

constexpr size_t largest_state_file = 16 * 1024 * 1024; // far past any CD collection's misses
constexpr int temporary_name_tries = 100;               // names taken by other runs are passed over
// Eighteen digits make at most 999,999,999,999,999,999, below the int64_t maximum of about 9.22 *
// 10^18, so the digit loop in parse_missed_line cannot overflow.
constexpr int digits_of_int64 = 18;                     // keeps the parsed seconds within int64_t

// against is part of a song's identity: a miss noted under one against neither skips nor replaces
// the same song under another.
bool same_song(const missed_song &entry, const std::string &artist, const std::string &album,
               const std::string &song, const std::string &against)
{
    return entry.artist == artist && entry.album == album && entry.song == song &&
           entry.against == against;
}

// An entry dated after now, as when the clock was set back, is not recent. An age of exactly
// missed_memory_seconds is already too old.
bool is_recent(const missed_song &entry, int64_t now)
{
    return entry.when <= now && now - entry.when < missed_memory_seconds;
}

// One line "SECONDS\tARTIST\tALBUM\tSONG", or with "\tAGAINST" after it;
// false when it is neither.
bool parse_missed_line(const std::string &line, missed_song *entry)
{
    std::vector<std::string> fields = split_tab_fields(line);
    if (fields.size() < 4 || fields.size() > 5 || fields[0].empty() ||
        fields[0].size() > digits_of_int64)
        return false;
    // With four fields against stays empty, so such an entry matches only a lookup whose against
    // is empty too. A fifth field that is present but empty is refused, since format_missed_state
    // leaves it out instead.
    entry->against.clear();
    if (fields.size() == 5 && (fields[4].empty() || !unescape_text(fields[4], &entry->against)))
        return false;
    int64_t when = 0;
    for (char c : fields[0]) {
        if (c < '0' || c > '9')
            return false;
        when = when * 10 + (c - '0');
    }
    entry->when = when;
    // A false return can leave *entry partly filled, so the caller must discard it.
    return unescape_text(fields[1], &entry->artist) && unescape_text(fields[2], &entry->album) &&
           unescape_text(fields[3], &entry->song);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped: of 10000 bytes
// with 4096 taken, the next call offers the remaining 5904. A count of zero is a failure too, or
// the loop could spin for ever.
bool write_all(int descriptor, const std::string &text)
{
    size_t written = 0;
    while (written < text.size()) {
        long count =
            (long)write(descriptor, text.data() + written, (unsigned)(text.size() - written));
        if (count <= 0)
            return false;
        written += (size_t)count;
    }
    return true;
}

// On Windows the move needs the flag to replace an existing file; a POSIX rename replaces it in
// one step, so a reader opens either the old state or the new one.
bool replace_file(const std::string &from, const std::string &to)
{
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

int process_number()
{
#ifdef _WIN32
    return _getpid();
#else
    return (int)getpid();
#endif
}

// Creates a temporary file beside path that no one else holds. Returns its
// descriptor with *name set, or -1.
int create_temporary_beside(const std::string &path, std::string *name)
{
#ifdef _WIN32
    // O_BINARY keeps "\n" from being written as "\r\n"; load_missed_state reads in binary and
    // would find the "\r" in each line's last field.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
#else
    const int flags = O_WRONLY | O_CREAT | O_EXCL;
#endif
    // O_EXCL makes open fail on a name that exists, and the next number is tried: for process 4211
    // the suffixes are ".4211-0", ".4211-1" and so on.
    for (int attempt = 0; attempt < temporary_name_tries; attempt++) {
        *name = path + "." + std::to_string(process_number()) + "-" + std::to_string(attempt);
        int descriptor = open(name->c_str(), flags, 0644);
        // Errors other than a taken name end the search at once, with errno still set for the
        // message in save_missed_state.
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// The lock file's hold, taken by waiting up to missed_lock_wait_seconds.
struct state_lock {
#ifdef _WIN32
    HANDLE file = INVALID_HANDLE_VALUE;
#else
    int descriptor = -1;
#endif
    // The file can be open without the lock being held, after a wait that ran out, so release_lock
    // looks at the two separately.
    bool held = false;
};

constexpr int lock_poll_milliseconds = 20;

// Takes the lock; *lock->held says whether it was had in time.
void take_lock(const std::string &path, state_lock *lock)
{
    // Each try returns at once and is followed by a short sleep, which bounds the wait; every
    // second of it allows 1000 / 20 = 50 tries.
    const int polls = missed_lock_wait_seconds * 1000 / lock_poll_milliseconds;
#ifdef _WIN32
    // The share flags let other processes open the file while it is open here; exclusion comes
    // only from the lock on its first byte, which may be locked even in an empty file.
    lock->file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock->file == INVALID_HANDLE_VALUE)
        return;
    for (int poll = 0; poll < polls && !lock->held; poll++) {
        OVERLAPPED start = {};
        lock->held = LockFileEx(lock->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                1, 0, &start) != 0;
        if (!lock->held)
            pause_milliseconds(lock_poll_milliseconds);
    }
#else
    // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and could keep
    // the flock after it is closed here.
    lock->descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock->descriptor < 0)
        return;
    for (int poll = 0; poll < polls && !lock->held; poll++) {
        lock->held = flock(lock->descriptor, LOCK_EX | LOCK_NB) == 0;
        if (!lock->held)
            pause_milliseconds(lock_poll_milliseconds);
    }
#endif
}

void release_lock(state_lock *lock)
{
#ifdef _WIN32
    if (lock->file == INVALID_HANDLE_VALUE)
        return;
    if (lock->held) {
        // The range must be the one take_lock locked: offset 0, one byte.
        OVERLAPPED start = {};
        UnlockFileEx(lock->file, 0, 1, 0, &start);
    }
    CloseHandle(lock->file);
#else
    if (lock->descriptor >= 0)
        close(lock->descriptor); // lets go of the flock too
#endif
}

} // namespace

// All or nothing: one bad line empties *songs and sets *line_number, counted from 1; on success
// *line_number is left alone.
bool parse_missed_state(const std::string &text, std::vector<missed_song> *songs, int *line_number)
{
    songs->clear();
    size_t start = 0;
    for (int number = 1; start < text.size(); number++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        missed_song entry;
        if (!parse_missed_line(text.substr(start, end - start), &entry)) {
            songs->clear();
            *line_number = number;
            return false;
        }
        songs->push_back(entry);
        // After a last line without a newline this lands one past the end of text, which ends the
        // loop as well.
        start = end + 1;
    }
    return true;
}

// The order of fields must stay that of parse_missed_line, which undoes the escaping.
std::string format_missed_state(const std::vector<missed_song> &songs)
{
    std::string text;
    for (const missed_song &entry : songs) {
        text += std::to_string(entry.when) + "\t" + escape_text(entry.artist) + "\t" +
                escape_text(entry.album) + "\t" + escape_text(entry.song);
        // Without it the line is as older runs wrote it, and read it.
        if (!entry.against.empty())
            text += "\t" + escape_text(entry.against);
        text += "\n";
    }
    return text;
}

bool missed_recently(const std::vector<missed_song> &songs, const std::string &artist,
                     const std::string &album, const std::string &song, const std::string &against,
                     int64_t now)
{
    return std::any_of(songs.begin(), songs.end(), [&](const missed_song &entry) {
        return same_song(entry, artist, album, song, against) && is_recent(entry, now);
    });
}

// The song's older entry goes and the new one is put last, so a song is held once. Entries no
// longer recent are dropped on the way, which keeps the list from growing without end.
void remember_missed(std::vector<missed_song> *songs, const std::string &artist,
                     const std::string &album, const std::string &song, const std::string &against,
                     int64_t now)
{
    std::vector<missed_song> kept;
    for (const missed_song &entry : *songs)
        if (!same_song(entry, artist, album, song, against) && is_recent(entry, now))
            kept.push_back(entry);
    kept.push_back({now, artist, album, song, against});
    songs->swap(kept);
}

// Unlike remember_missed it leaves outdated entries of other songs in place, so the result tells
// only whether this song was there.
bool forget_missed(std::vector<missed_song> *songs, const std::string &artist,
                   const std::string &album, const std::string &song, const std::string &against)
{
    size_t before = songs->size();
    std::vector<missed_song> kept;
    for (const missed_song &entry : *songs)
        if (!same_song(entry, artist, album, song, against))
            kept.push_back(entry);
    songs->swap(kept);
    return songs->size() != before;
}

std::vector<missed_song> load_missed_state(const std::string &path, std::string *warning)
{
    std::vector<missed_song> songs;
    warning->clear();
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        // No file yet is the normal state before the first miss, so it gives an empty list without
        // a warning.
        if (errno != ENOENT)
            *warning = path + ": cannot be read (" + strerror(errno) + "); it is ignored";
        return songs;
    }
    std::string text;
    char block[4096];
    size_t count;
    // Reading stops soon after the limit is passed, so a huge file is not taken into memory; the
    // size check below then refuses it.
    while ((count = fread(block, 1, sizeof block, file)) > 0 && text.size() <= largest_state_file)
        text.append(block, count);
    // Asked before fclose, after which the stream may no longer be used.
    bool read_failed = ferror(file) != 0;
    fclose(file);
    if (read_failed) {
        *warning = path + ": cannot be read; it is ignored";
        return songs;
    }
    if (text.size() > largest_state_file) {
        *warning = path + ": larger than any state this program writes; it is ignored";
        return songs;
    }
    int line_number = 0;
    if (!parse_missed_state(text, &songs, &line_number))
        *warning =
            path + ": line " + std::to_string(line_number) + " is damaged; the file is ignored";
    return songs;
}

// The new state is written in full beside the old file and then moved over it, so any failure
// before the move leaves the old state as it was.
bool save_missed_state(const std::string &path, const std::vector<missed_song> &songs,
                       std::string *error)
{
    std::string temporary;
    int descriptor = create_temporary_beside(path, &temporary);
    if (descriptor < 0) {
        *error = path + ": no temporary file could be created beside it (" + strerror(errno) + ")";
        return false;
    }
    bool written = write_all(descriptor, format_missed_state(songs));
    // Closed before the move, since close can still report a failed write and Windows does not
    // move a file opened this way.
    bool closed = close(descriptor) == 0;
    if (!written || !closed || !replace_file(temporary, path)) {
        *error = path + ": could not be " + (written && closed ? "replaced" : "written");
        remove(temporary.c_str());
        return false;
    }
    return true;
}

std::string missed_key(const std::string &artist, const std::string &album, const std::string &song,
                       const std::string &against)
{
    // No text of a track holds a zero byte (a list with one is refused), nor
    // does a command line's against.
    std::string key = artist;
    // The zero byte keeps the fields apart: "ab" with "c" and "a" with "bc" would otherwise give
    // the same key. It is appended as a char because the string literal "\0" would append nothing.
    key += '\0';
    key += album;
    key += '\0';
    key += song;
    key += '\0';
    key += against;
    return key;
}

// As remember_missed and forget_missed one change after the other, but in
// one pass with an index, so a long batch's changes cost time in proportion
// to their number and the state's size, not to the product of the two.
void apply_missed_changes(std::vector<missed_song> *songs,
                          const std::vector<missed_change> &changes, int64_t now)
{
    if (changes.empty())
        return;
    std::vector<missed_song> merged;
    merged.reserve(songs->size() + changes.size());
    // dropped runs parallel to merged, and where maps a key to the index of its one live entry.
    // Replaced entries are marked rather than erased, so the indexes stay valid.
    std::vector<bool> dropped;
    std::unordered_map<std::string, size_t> where;
    auto drop = [&](const std::string &key) {
        auto found = where.find(key);
        if (found != where.end()) {
            dropped[found->second] = true;
            where.erase(found);
        }
    };
    for (missed_song &entry : *songs) {
        // The key is built before the entry is moved from, which would empty its strings.
        std::string key = missed_key(entry.artist, entry.album, entry.song, entry.against);
        drop(key); // a damaged state may name a song twice; the later line counts
        where[key] = merged.size();
        merged.push_back(std::move(entry));
        dropped.push_back(false);
    }
    bool any_missed = false;
    // The last change to a song wins. With a state of A, B and the changes "A missed", "B not
    // missed", merged becomes A, B, A, the first two are dropped, and the new A remains.
    for (const missed_change &change : changes) {
        std::string key = missed_key(change.artist, change.album, change.song, change.against);
        drop(key);
        if (change.missed) {
            where[key] = merged.size();
            merged.push_back(
                {change.when, change.artist, change.album, change.song, change.against});
            dropped.push_back(false);
            any_missed = true;
        }
    }
    songs->clear();
    // Outdated entries go only when some change was a miss, as only remember_missed prunes. A new
    // miss is held to the same test, by its own time against now.
    for (size_t i = 0; i < merged.size(); i++)
        if (!dropped[i] && (!any_missed || is_recent(merged[i], now)))
            songs->push_back(std::move(merged[i]));
}

bool save_missed_changes(const std::string &path, const std::vector<missed_change> &changes,
                         std::string *warning, std::string *error)
{
    warning->clear();
    if (changes.empty())
        return true;
    state_lock lock;
    // The lock is on a file of its own because saving replaces the state file: a lock on that one
    // would stay with the replaced file, and the next process would lock the new one unhindered.
    take_lock(path + ".lock", &lock);
    if (!lock.held)
        *warning = path + ": its lock file stayed taken; saved without it";
    std::string read_warning;
    std::vector<missed_song> songs = load_missed_state(path, &read_warning);
    // A read warning takes the place of one about the lock, as there is room for one.
    if (!read_warning.empty())
        *warning = read_warning;
    // The changes are applied to the state read just now under the lock, not to an earlier copy,
    // so what other runs saved meanwhile is kept.
    apply_missed_changes(&songs, changes, (int64_t)time(nullptr));
    bool saved = save_missed_state(path, songs, error);
    // Let go only after the replacement, so that the next holder reads the state with these
    // changes in it.
    release_lock(&lock);
    return saved;
}
