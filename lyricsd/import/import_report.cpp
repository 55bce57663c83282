// What an import did. A large import takes minutes: one progress line a
// second shows it moving without burying the reasons in noise.
#include "import/import_report.h"

namespace lyricsd {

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

void import_report::stored(bool replacing)
{
    if (replacing)
        ++replaced_;
    else
        ++songs_;
    tick();
}

void import_report::skipped(const std::string &reason, const std::string &item, std::size_t count)
{
    if (count == 0)
        return;
    reasons_[reason] += count;
    if (verbose_ && progress_ && !item.empty())
        std::fprintf(progress_, "lyricsd import: skipped %s: %s\n", item.c_str(), reason.c_str());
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
                 items_, songs_, seconds > 0 ? static_cast<double>(items_) / seconds : 0.0);
    std::fflush(progress_);
}

void import_report::print_summary(std::FILE *out) const
{
    std::fprintf(out, "%zu items read, %zu songs stored (%zu replaced by a longer copy), %zu skipped\n",
                 items_, songs_, replaced_, skipped_total());
    std::fprintf(out, "  kept for the API: %zu (other durations and instrumentals)\n",
                 kept_for_api_);
    for (const auto &[reason, count] : reasons_)
        std::fprintf(out, "  skipped, %s: %zu\n", reason.c_str(), count);
}

} // namespace lyricsd
