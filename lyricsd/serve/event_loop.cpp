// One thread's readiness loop (each worker's, and the server's on the
// calling thread): an epoll set, deadlines kept in memory, and tasks other
// threads hand over through an eventfd.
#include "serve/event_loop.h"

#include <cerrno>
#include <system_error>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lyricsd {

namespace {

// Events taken from the kernel per wait: enough for a busy worker's round.
constexpr int events_per_wait = 128;

[[noreturn]] void throw_errno(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

event_loop::event_loop()
{
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0)
        throw_errno("epoll_create1");
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        int saved = errno;
        close(epoll_fd_);
        errno = saved;
        throw_errno("eventfd");
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.ptr = nullptr; // the one registration without a handler
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake) != 0) {
        int saved = errno;
        close(wake_fd_);
        close(epoll_fd_);
        errno = saved;
        throw_errno("epoll_ctl");
    }
}

event_loop::~event_loop()
{
    // Tasks never run are dropped here; dropping one may post another (a
    // task that holds the last user of a catalogue hands it to a loop,
    // perhaps this one), so the queue is taken until it stays empty.
    for (;;) {
        std::vector<std::function<void()>> left;
        {
            std::lock_guard<std::mutex> lock(posted_mutex_);
            left.swap(posted_);
        }
        if (left.empty())
            break;
    }
    close(wake_fd_);
    close(epoll_fd_);
}

int event_loop::add(int fd, std::uint32_t events, handler &h) const
{
    epoll_event e{};
    e.events = events;
    e.data.ptr = &h;
    return epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e) == 0 ? 0 : errno;
}

int event_loop::watch(int fd, std::uint32_t events, handler &h) const
{
    epoll_event e{};
    e.events = events;
    e.data.ptr = &h;
    return epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &e) == 0 ? 0 : errno;
}

void event_loop::arm(deadline &d, std::size_t queue_index, clock::time_point when, handler &h)
{
    disarm(d);
    queue &q = queues_.at(queue_index);
    d.when_ = when;
    d.owner_ = &h;
    d.queue_ = &q;
    // From the end: deadlines of one kind arrive nearly in order.
    deadline *after = q.last;
    while (after && after->when_ > when)
        after = after->previous_;
    d.previous_ = after;
    d.next_ = after ? after->next_ : q.first;
    if (d.next_)
        d.next_->previous_ = &d;
    else
        q.last = &d;
    if (after)
        after->next_ = &d;
    else
        q.first = &d;
}

void event_loop::disarm(deadline &d)
{
    if (!d.queue_)
        return;
    queue &q = *d.queue_;
    if (d.previous_)
        d.previous_->next_ = d.next_;
    else
        q.first = d.next_;
    if (d.next_)
        d.next_->previous_ = d.previous_;
    else
        q.last = d.previous_;
    d.previous_ = d.next_ = nullptr;
    d.queue_ = nullptr;
    d.owner_ = nullptr;
}

void event_loop::post(std::function<void()> task)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(posted_mutex_);
        posted_.push_back(std::move(task));
        wake = !wake_pending_;
        wake_pending_ = true;
    }
    if (wake) {
        std::uint64_t one = 1;
        // Only fails when the counter would overflow, and then it is set anyway.
        [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
    }
}

void event_loop::quit()
{
    post([this] { quitting_ = true; });
}

void event_loop::run_posted()
{
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(posted_mutex_);
        tasks.swap(posted_);
        wake_pending_ = false;
    }
    for (auto &task : tasks)
        task();
}

void event_loop::run_expired(clock::time_point now)
{
    for (queue &q : queues_) {
        while (q.first && q.first->when_ <= now) {
            deadline &d = *q.first;
            handler *owner = d.owner_;
            disarm(d);
            if (owner) // always set by arm
                owner->expired();
        }
    }
}

int event_loop::wait_milliseconds(clock::time_point now) const
{
    const deadline *soonest = nullptr;
    for (const queue &q : queues_)
        if (q.first && (!soonest || q.first->when_ < soonest->when_))
            soonest = q.first;
    if (!soonest)
        return -1;
    if (soonest->when_ <= now)
        return 0;
    // Rounded up, so a wait never ends just before the deadline it is for.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest->when_ - now).count();
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

void event_loop::run()
{
    epoll_event events[events_per_wait];
    while (!quitting_) {
        int n = epoll_wait(epoll_fd_, events, events_per_wait, wait_milliseconds(clock::now()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw_errno("epoll_wait");
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr)
                static_cast<handler *>(events[i].data.ptr)->ready(events[i].events);
            else
                run_posted();
        }
        run_expired(clock::now());
        if (round_end_)
            round_end_();
    }
}

} // namespace lyricsd
