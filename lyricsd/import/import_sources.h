// Imports the songs of the sources named on the command line (files, and
// folders walked recursively) into a catalogue, reporting what could not be
// used instead of stopping at it.
#pragma once

#include "catalogue/catalogue.h"
#include "import/import_report.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace lyricsd {

// What import_sources throws under strict for a source that could not be
// read whole (which the report named): the catalogue is left unchanged.
struct source_not_read : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Stores the songs of every source in target in one transaction. A source
// is a file or a folder, whose files are taken in name order, subfolders
// included (symbolic links are followed, a folder reached twice is read
// once, so a link loop ends). Every file is counted in report: a song
// stored (new to target, replacing what its key held, or the same as it),
// or skipped with its reason ("not a song file", "no lyrics", ...); of
// several files with one song, the one with the longest lyrics is kept (a
// longer copy is counted) and the others are skipped as duplicates. A
// song's key that holds another song already is resolved to a key of its
// own (resolve_song_key). A source that cannot be read whole (a damaged or
// locked dump, a file the system cannot read, a file that changed while it
// was read, and again when read once more) is named in report with what it
// gave, which stays stored. strict: only the .txt files of folders are read
// (files named in sources are read whatever their kind); the first file
// that gives no song, or a second file of one song, throws
// std::runtime_error naming it, as the bundled catalogue's build wants, and
// a source not read whole throws source_not_read. Throws std::runtime_error
// too when a source does not exist or no song at all was found and every
// source was read whole. Returns true when songs were stored; false when
// none were and a source could not be read whole. Whenever it does not
// return true, target is unchanged.
bool import_sources(catalogue &target, const std::vector<std::string> &sources, bool strict,
                    import_report &report);

} // namespace lyricsd
