// One call of the module with the output lines of a lookup, shared by the
// single lookup and the batch so both print the same lines, and the name of
// the lyrics file the module writes for a track.
#pragma once

#include "versegrab.h"

#include <string>
#include <vector>

// Calls versegrab with copies of artist, album and song that it may shorten,
// then prints "result:", "artist:", "album:", "song:" and "lyrics:" lines
// with the texts as the module left them. Returns the module's result.
int call_and_print_lookup(versegrab_fn versegrab, const std::vector<unsigned char> &record,
                          const std::string &folder, const std::string &artist,
                          const std::string &album, const std::string &song, void *dialog);
// folder + artist "_" album "_" song ".txt" with " ? * : \ / < > | removed
// from the three names, as the module names the file once the page comes.
std::string lyrics_file_for(const std::string &folder, const std::string &artist,
                            const std::string &album, const std::string &song);
