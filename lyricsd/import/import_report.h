// What an import did, for the user: items read, songs stored (new, replaced
// or unchanged against the catalogue), every item that gave no song counted
// by its reason (and named when asked), every source that could not be read
// whole named at once, with a progress line at most once a second while it
// runs and a summary at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace lyricsd {

// How a song an import stored compares with what its key held before.
enum class song_change { added = 0, replaced = 1, unchanged = 2 };

// A source that could not be read whole (damaged, locked, changed while it
// was read, refused by the file system), and what it gave all the same.
struct unread_source {
    std::string name;                // the file or folder
    std::string reason;              // SQLite's or the system's words, or "changed while ..."
    const char *unit = "file";       // what its items are: "file" or "track"
    std::size_t read = 0;            // items read whole
    std::size_t stored = 0;          // songs stored from them
    std::size_t skipped = 0;         // items read but left out (the source changed)
    std::optional<std::size_t> lost; // items not read; nullopt: how many is not known
};

class import_report {
  public:
    // Progress and named items go to progress (none when it is null);
    // verbose names every item that gave no song, with its reason.
    explicit import_report(std::FILE *progress = stderr, bool verbose = false);

    // One source item (a file, a dump's track) was read.
    void read(std::size_t items = 1);
    // A song of this import was stored, the first of its copies.
    void stored(song_change change);
    // A longer copy of a song this import stored took its place (the copy it
    // replaced is counted as skipped), which may change how the song
    // compares with the catalogue's earlier row: from earlier to now.
    void took_place(song_change earlier, song_change now);
    // An item gave no song, for reason (a short phrase such as "no lyrics");
    // item names it for --verbose and may be empty.
    void skipped(const std::string &reason, const std::string &item, std::size_t count = 1);
    // A source could not be read whole: named on progress at once, with its
    // counts, --verbose or not; counted for the summary.
    void not_read_whole(const unread_source &source);

    std::size_t items() const { return items_; }
    // Songs of this import in the catalogue: new, replaced and unchanged.
    std::size_t songs() const { return added() + replaced() + unchanged(); }
    std::size_t added() const { return changes_[0]; }
    std::size_t replaced() const { return changes_[1]; }
    std::size_t unchanged() const { return changes_[2]; }
    // Copies that took the place of a shorter copy from another item.
    std::size_t longer_copies() const { return longer_copies_; }
    std::size_t not_read() const { return not_read_; }
    std::size_t skipped_total() const;
    // Copies no search lists but the API serves (other durations of a song,
    // instrumentals): counted among the skipped too, by their reasons.
    void kept_for_api(std::size_t count) { kept_for_api_ = count; }
    std::size_t kept_for_api() const { return kept_for_api_; }
    const std::map<std::string, std::size_t> &reasons() const { return reasons_; }

    // The summary lines: what was stored, replaced and left unchanged, the
    // copies kept for the API, the sources not read whole, then each reason
    // with its count.
    void print_summary(std::FILE *out) const;

  private:
    void tick();

    std::FILE *progress_;
    bool verbose_;
    std::size_t items_ = 0;
    std::size_t changes_[3] = {}; // by song_change
    std::size_t longer_copies_ = 0;
    std::size_t kept_for_api_ = 0;
    std::size_t not_read_ = 0;
    std::map<std::string, std::size_t> reasons_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_line_;
};

// The line not_read_whole prints for source, without its line end:
// "lyricsd import: not read whole: NAME: REASON (COUNTS)".
std::string unread_source_line(const unread_source &source);

} // namespace lyricsd
