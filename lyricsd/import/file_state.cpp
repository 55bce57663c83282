// What stat says of an import's files before and after each read. Kept apart
// from the readers so the rule "changed" is one rule for every kind of file.
#include "import/file_state.h"

namespace lyricsd {

file_state_hooks file_hooks;

namespace {

// The longest wait for the clock to pass a file's change time: a few ticks.
// A change time further ahead (a clock set back, a file server's clock) is
// not waited for.
constexpr long max_wait_ns = 50L * 1000 * 1000;
constexpr long wait_step_ns = 1000 * 1000;
constexpr long ns_per_second = 1000L * 1000 * 1000;

bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool earlier(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// b - a in nanoseconds, for differences of seconds at most.
long long nanoseconds_between(const timespec &a, const timespec &b)
{
    return (static_cast<long long>(b.tv_sec) - a.tv_sec) * ns_per_second + (b.tv_nsec - a.tv_nsec);
}

// The kernel stamps files from the coarse clock, so this is the clock to
// compare their times with.
timespec coarse_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

} // namespace

file_state file_state_of(const std::string &path)
{
    struct stat info {};
    if (file_hooks.stat_file(path.c_str(), &info) != 0)
        return {};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool same_file_state(const file_state &before, const file_state &after)
{
    return before.exists && after.exists && before.device == after.device &&
           before.inode == after.inode && before.size == after.size &&
           same_time(before.modified, after.modified) && same_time(before.changed, after.changed);
}

read_watch::read_watch(const std::string &path)
    : path_(path), start_(coarse_now()), before_(file_state_of(path))
{
}

read_outcome read_watch::finish(bool read_whole)
{
    if (file_hooks.after_read)
        file_hooks.after_read(path_);
    after_ = file_state_of(path_);
    if (!read_whole || !same_file_state(before_, after_))
        return read_outcome::changed;
    return earlier(after_.changed, start_) ? read_outcome::unchanged : read_outcome::unsure;
}

bool read_watch::wait_past_change() const
{
    for (long waited = 0;; waited += wait_step_ns) {
        long long ahead = nanoseconds_between(coarse_now(), after_.changed);
        if (ahead < 0)
            return true;
        if (ahead > max_wait_ns || waited >= max_wait_ns)
            return false;
        timespec step{0, wait_step_ns};
        nanosleep(&step, nullptr);
    }
}

} // namespace lyricsd
