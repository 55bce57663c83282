// What an import did, for the user: items read, songs stored, and every item
// that gave no song counted by its reason (and named when asked), with a
// progress line at most once a second while it runs and a summary at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>

namespace lyricsd {

class import_report {
  public:
    // Progress and named items go to progress (none when it is null);
    // verbose names every item that gave no song, with its reason.
    explicit import_report(std::FILE *progress = stderr, bool verbose = false);

    // One source item (a file, a dump's track) was read.
    void read(std::size_t items = 1);
    // One song was stored; replacing says it took the place of a shorter copy
    // of the same song from another item (which is then counted as skipped),
    // so it is no new song.
    void stored(bool replacing = false);
    // An item gave no song, for reason (a short phrase such as "no lyrics");
    // item names it for --verbose and may be empty.
    void skipped(const std::string &reason, const std::string &item, std::size_t count = 1);

    std::size_t items() const { return items_; }
    std::size_t songs() const { return songs_; }
    std::size_t replaced() const { return replaced_; }
    std::size_t skipped_total() const;
    // Copies no search lists but the API serves (other durations of a song,
    // instrumentals): counted among the skipped too, by their reasons.
    void kept_for_api(std::size_t count) { kept_for_api_ = count; }
    std::size_t kept_for_api() const { return kept_for_api_; }
    const std::map<std::string, std::size_t> &reasons() const { return reasons_; }

    // The summary lines: what was stored, what was kept for the API, then
    // each reason with its count.
    void print_summary(std::FILE *out) const;

  private:
    void tick();

    std::FILE *progress_;
    bool verbose_;
    std::size_t items_ = 0;
    std::size_t songs_ = 0;
    std::size_t replaced_ = 0;
    std::size_t kept_for_api_ = 0;
    std::map<std::string, std::size_t> reasons_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_line_;
};

} // namespace lyricsd
