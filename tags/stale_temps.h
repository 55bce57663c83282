// The sweep of temporaries that a killed writer left beside the audio files
// (NAME.EXT.vgembed-XXXXXX copies and NAME.txt.vgbeside-XXXXXX sidecars):
// each one that no live process holds locked, or that is older than an hour,
// is removed. Separate from the writers, which only make and lock them.
#pragma once

#include <time.h>

#include <string>
#include <vector>

// Whether a file name is a writer's temporary: it ends in one of the two
// markers followed by six letters or digits.
bool is_writer_temp_name(const std::string &name);
// Walks root and every folder below it (symbolic links are not followed) and
// removes each stale temporary, checked while holding its lock so that a
// writer that has made its file but not yet locked it finds it gone and makes
// another. now is the time ages are measured from. *removed gets the paths
// removed, *problems the folders or files that could not be handled. False
// when root cannot be listed.
bool sweep_stale_temps(const std::string &root, time_t now, std::vector<std::string> *removed,
                       std::vector<std::string> *problems);
