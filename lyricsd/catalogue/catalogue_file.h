// Replaces a catalogue file whole: an import writes a new file beside the
// target and moves it over the target only when complete, so the target is
// at every moment either the old catalogue or the new one, never a mix, and
// a server that has the old one open keeps reading it unchanged.
#pragma once

#include <string>

namespace lyricsd {

class catalogue_replacement {
  public:
    // Creates the new file beside target ("<target>.new-XXXXXX"), a copy of
    // target when keep_songs and target exists, else empty. New files left by
    // imports that were killed are removed first (one being written by a
    // running import is locked and stays). Throws std::runtime_error when
    // the file cannot be made or the copy fails.
    catalogue_replacement(const std::string &target, bool keep_songs);
    // Removes the new file unless it was committed.
    ~catalogue_replacement();
    catalogue_replacement(const catalogue_replacement &) = delete;
    catalogue_replacement &operator=(const catalogue_replacement &) = delete;

    // The file to import into; close every connection to it before commit.
    const std::string &path() const { return path_; }

    // Flushes the new file to disk and renames it over the target (then
    // flushes the folder, so the rename survives a power cut). Throws
    // std::runtime_error when that fails; the target is then unchanged.
    void commit();

  private:
    std::string target_;
    std::string path_;
    int lock_fd_ = -1; // open on path_ and locked while the import runs
    bool committed_ = false;
};

} // namespace lyricsd
