// The lyrics folder as a batch sees it: the names it holds, read once per
// batch; whether a track's lyrics file holds lyrics or a page the module left
// unconverted; the module's stale temporary files (named and aged as
// versegrab.h says), removed by a batch and a single lookup alike; and a
// file's stamp, to tell whether another run replaced it during a lookup.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_set>
#include <vector>

// The names of one folder's files, as 64-bit hashes of their names (folded
// to lower case on Windows, whose names ignore case): 8 bytes per file. A
// hash that two names share can only make a name look present, and every
// present name is opened anyway, which tells.
struct folder_names {
    std::vector<uint64_t> hashes;       // the folder's names as read, sorted
    std::unordered_set<uint64_t> added; // names the batch wrote since
};

// Reads the folder that the module's files for folder go to (folder is the
// text the module is given, which it puts in front of each name) once: the
// names of its files go to *names, and the module's temporary files
// VERSEGRAB_STALE_TEMPORARY_SECONDS old at now (seconds since 1970) are
// removed. Returns how many were removed; a folder that cannot be read gives
// an empty list.
int read_lyrics_folder(const std::string &folder, int64_t now, folder_names *names);
// The same removal without the names, for a single lookup. Returns how many
// were removed (0 when the folder cannot be read).
int remove_stale_temporaries(const std::string &folder, int64_t now);
// Says on stderr how many stale temporary files were removed, if any.
void report_removed_temporaries(int removed);
// Whether the folder may hold a file of this name (see folder_names).
bool folder_may_hold(const folder_names &names, const std::string &name);
// Adds a name the batch has just written.
void folder_add(folder_names *names, const std::string &name);

// True for a name exactly as the module makes its temporary files
// (VERSEGRAB_TEMPORARY_NAME_FORMAT): "vg" and four lower-case hex digits,
// nothing more.
bool is_module_temporary_name(const std::string &name);

enum lyrics_file_state {
    lyrics_file_missing, // no file there, or none that can be read
    lyrics_file_lyrics,  // anything else: the module's lyrics, or a file a user wrote
    lyrics_file_page,    // empty, blank, or it starts (after blanks) with "<" or "HTTP/"
};

// What the first bytes of a file tell.
lyrics_file_state lyrics_state_of_start(const char *bytes, size_t length, bool whole_file);
// Reads the first bytes of the file at path and tells what it holds.
lyrics_file_state lyrics_file_state_at(const std::string &path);

// Whether the file at path holds a page as the module stores it before its
// conversion: empty, or starting (after blanks) with "<" or "HTTP/". Unlike
// lyrics_file_page, a file of blanks alone (the conversion of an empty page)
// is not one.
bool holds_unconverted_page(const std::string &path);

// True when a lookup the module reported as found left the page itself under
// the lyrics name: its conversion could not write the lyrics (a full disk),
// so the file holds no lyrics. A page found there is looked at again for up
// to a second, so that another run's page, about to be converted, does not count.
bool page_left_unconverted(const std::string &lyrics_path);

// Waits this long (the polls of the folder's shared files).
void pause_milliseconds(int milliseconds);

// Enough of a file's identity to see that it was replaced: its size and its
// last write time, in the file system's own resolution.
struct file_stamp {
    bool exists = false;
    uint64_t size = 0;
    int64_t written = 0;
    bool operator==(const file_stamp &other) const
    {
        return exists == other.exists && size == other.size && written == other.written;
    }
};
file_stamp stamp_of(const std::string &path);

// The name part of a lyrics path (what follows the folder part of folder).
std::string name_in_folder(const std::string &folder, const std::string &path);
