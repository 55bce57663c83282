// What an import did. A large import takes minutes: one progress line a
// second shows it moving without burying the reasons in noise; a source not
// read whole is named at once, since what is missing matters most.
#include "import/import_report.h"

namespace lyricsd {

namespace {

// Keeps the tallies of an import and prints them as progress lines, as a line for a source not
// read whole, and as a closing summary. read, stored and took_place change the counters and then
// call tick, which decides whether a progress line is due. Skips are summed by reason in a map, so
// the summary lists them in sorted order. A null progress stream silences all but print_summary,
// while the counting goes on.
std::string count_of(std::size_t count, const char *unit)
{
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

} // namespace

std::string unread_source_line(const unread_source &source)
{
    std::string counts = count_of(source.read, source.unit) + " read, " +
                         count_of(source.stored, "song") + " stored";
    if (source.skipped > 0)
        counts += ", " + count_of(source.skipped, source.unit) + " skipped";
    // A known count above 0 is printed, a known 0 adds nothing, and an unknown one gives "the rest
    // lost" when something was read, else "every file lost" for the unit "file".
    if (source.lost && *source.lost > 0)
        counts += ", " + count_of(*source.lost, source.unit) + " lost";
    else if (!source.lost)
        counts +=
            source.read > 0 ? ", the rest lost" : std::string(", every ") + source.unit + " lost";
    return "lyricsd import: not read whole: " + source.name + ": " + source.reason + " (" + counts +
           ")";
}

// last_line_ starts at start_, so the first progress line comes no sooner than a second in.
import_report::import_report(std::FILE *progress, bool verbose)
    : progress_(progress), verbose_(verbose), start_(std::chrono::steady_clock::now()),
      last_line_(start_)
{
}

void import_report::read(std::size_t items)
{
    items_ += items;
    tick();
}

void import_report::stored(song_change change)
{
    ++changes_[static_cast<int>(change)];
    tick();
}

void import_report::took_place(song_change earlier, song_change now)
{
    // The song must have been counted under earlier already; this moves it, and songs() stays the
    // same: from {4, 1, 0}, replaced to unchanged gives {4, 0, 1}, still 5.
    --changes_[static_cast<int>(earlier)];
    ++changes_[static_cast<int>(now)];
    ++longer_copies_;
    tick();
}

void import_report::skipped(const std::string &reason, const std::string &item, std::size_t count)
{
    // read_dump passes zero counts too; without this, reasons_ would gain an entry of 0 and the
    // summary a line.
    if (count == 0)
        return;
    reasons_[reason] += count;
    if (verbose_ && progress_ && !item.empty())
        std::fprintf(progress_, "lyricsd import: skipped %s: %s\n", item.c_str(), reason.c_str());
}

void import_report::not_read_whole(const unread_source &source)
{
    // Counted even without a progress stream, since import_sources asks not_read() when no song
    // was stored.
    ++not_read_;
    if (!progress_)
        return;
    std::fprintf(progress_, "%s\n", unread_source_line(source).c_str());
    std::fflush(progress_);
}

std::size_t import_report::skipped_total() const
{
    std::size_t total = 0;
    for (const auto &[reason, count] : reasons_)
        total += count;
    return total;
}

void import_report::tick()
{
    if (!progress_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_line_ < std::chrono::seconds(1))
        return;
    last_line_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(progress_, "lyricsd import: %zu items read, %zu songs stored (%.0f items/s)\n",
                 items_, songs(), seconds > 0 ? static_cast<double>(items_) / seconds : 0.0);
    std::fflush(progress_);
}

void import_report::print_summary(std::FILE *out) const
{
    std::fprintf(out, "%s read: %s, %zu replaced, %zu unchanged, %zu skipped\n",
                 count_of(items_, "item").c_str(), count_of(added(), "new song").c_str(),
                 replaced(), unchanged(), skipped_total());
    if (longer_copies_ > 0)
        std::fprintf(out, "  longer copies kept over shorter ones: %zu\n", longer_copies_);
    std::fprintf(out, "  kept for the API: %zu (other durations and instrumentals)\n",
                 kept_for_api_);
    if (not_read_ > 0)
        std::fprintf(out, "  not read whole: %zu (named above)\n", not_read_);
    for (const auto &[reason, count] : reasons_)
        std::fprintf(out, "  skipped, %s: %zu\n", reason.c_str(), count);
}

} // namespace lyricsd
