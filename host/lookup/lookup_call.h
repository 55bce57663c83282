// One call of the module with the output lines of a lookup, shared by the
// single lookup and the batch so both print the same lines, and the name of
// the lyrics file the module writes for a track.
#pragma once

#include "versegrab.h"

#include <stddef.h>

#include <string>
#include <vector>

// Calls versegrab with copies of artist, album and song that it may shorten,
// holding the lock of their lyrics file (lyrics_lock.h) for the call, then
// prints "result:", "artist:", "album:", "song:" and "lyrics:" lines
// with the texts as the module left them. The lines printed meanwhile (its
// status lines) and these are held and written in one go at the end (see
// hold_lookup_lines). Returns the module's result.
int call_and_print_lookup(versegrab_fn versegrab, const std::vector<unsigned char> &record,
                          const std::string &folder, const std::string &artist,
                          const std::string &album, const std::string &song, void *dialog);
// The lyrics file the module writes for these texts: joined as
// VERSEGRAB_LYRICS_PATH_FORMAT says, with the characters of
// VERSEGRAB_NAME_REMOVED removed from the three names, as the module names
// the file once the page comes.
std::string lyrics_file_for(const std::string &folder, const std::string &artist,
                            const std::string &album, const std::string &song);
// What the dialog's lyrics box shows at most: an edit control lays out a long
// line in time that grows with its square (an unconverted page can be one line
// of 50,000 bytes, seconds under Wine), and lyrics are a few KiB.
constexpr size_t shown_line_most = 1024;         // bytes of one line, CR and LF not counted
constexpr size_t shown_lyrics_most = 256 * 1024; // bytes in all
// The text the dialog shows for the lyrics file at path: its bytes as they
// are (CR LF, tags, paragraph marks) up to the first zero byte, a line past
// shown_line_most bytes cut there with " [line cut]", and past
// shown_lyrics_most bytes a last line "[cut here: the file goes on]"; empty
// when it cannot be read.
std::string shown_lyrics_text(const std::string &path);
