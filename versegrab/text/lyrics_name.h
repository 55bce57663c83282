// The name of a song's lyrics file: the folder text, then artist, album and
// song joined as the public header's VERSEGRAB_LYRICS_PATH_FORMAT says, with
// the nine characters a Windows file name may not hold
// (VERSEGRAB_NAME_REMOVED) removed from the three names.
#pragma once

#include <stddef.h>

constexpr int lyrics_path_size = 260; // MAX_PATH: at most 259 characters

// Removes every byte equal to the low 8 bits of character from text, in place.
// Returns text.
char *strip_char(char *text, int character);
// Removes " ? * : \ / < > | from text, in place. Returns text.
char *sanitize_name(char *text);
// Length text would have after sanitize_name, without changing it.
size_t sanitized_length(const char *text);
// Length of the path compose_lyrics_path would write once sanitize_name has
// run over the three names, without changing them.
size_t sanitized_lyrics_path_length(const char *folder, const char *artist, const char *album,
                                    const char *song);
// Writes the path of folder, artist, album and song, joined as
// VERSEGRAB_LYRICS_PATH_FORMAT joins them, into path (lyrics_path_size bytes).
// Returns 0, or -1 when it would need more than 259 characters: then path
// holds an empty text and nothing was composed.
int compose_lyrics_path(char *path, const char *folder, const char *artist, const char *album,
                        const char *song);
