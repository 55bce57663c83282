// Imports the songs of the sources named on the command line (files, and
// folders walked recursively) into a catalogue, reporting what could not be
// used instead of stopping at it.
#pragma once

#include "catalogue/catalogue.h"
#include "import/import_report.h"

#include <string>
#include <vector>

namespace lyricsd {

// Stores the songs of every source in target in one transaction. A source
// is a file or a folder, whose files are taken in name order, subfolders
// included (symbolic links are followed, a folder reached twice is read
// once, so a link loop ends). Every file is counted in report: a song
// stored, or skipped with its reason ("not a song file", "no lyrics", ...);
// of several files with one song, the one with the longest lyrics is kept
// (a replacement is counted) and the others are skipped as duplicates.
// A song's key that holds another song already is resolved to a key of its
// own (resolve_song_key). strict: the first file that gives no song, or a
// second file of one song, throws std::runtime_error naming it, as the
// bundled catalogue's build wants. Throws std::runtime_error too when a
// source does not exist or no song at all was found; target is then
// unchanged.
void import_sources(catalogue &target, const std::vector<std::string> &sources, bool strict,
                    import_report &report);

} // namespace lyricsd
