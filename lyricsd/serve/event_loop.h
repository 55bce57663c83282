// One thread's readiness loop: each worker's, and the server's on the
// calling thread (signals, the stop's deadline, reloads), so a process has
// one kind of loop. An epoll set, deadlines kept in memory, and tasks other
// threads hand over through an eventfd. A served connection costs no system
// call for its timers and none for leaving the set (closing its socket does
// that), which a general-purpose reactor spends on every connection.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace lyricsd {

class event_loop {
  private:
    struct queue;

  public:
    using clock = std::chrono::steady_clock;

    // What a descriptor or a deadline reports to. Called on the loop's thread.
    class handler {
      public:
        // The descriptor registered with this handler is ready (EPOLLIN,
        // EPOLLOUT, EPOLLRDHUP, EPOLLERR, EPOLLHUP as epoll gave them).
        virtual void ready(std::uint32_t events) = 0;
        // The deadline armed for this handler has passed.
        virtual void expired() = 0;

      protected:
        ~handler() = default;
    };

    // A deadline, kept in one of the loop's queues. Each queue holds
    // deadlines of one kind (mostly one duration), so a new one nearly always
    // goes at its end and the soonest is at its front.
    class deadline {
      public:
        bool armed() const { return queue_ != nullptr; }

      private:
        friend class event_loop;
        clock::time_point when_{};
        handler *owner_ = nullptr;
        deadline *previous_ = nullptr;
        deadline *next_ = nullptr;
        queue *queue_ = nullptr;
    };

    static constexpr std::size_t queue_count = 8;

    // Throws std::system_error when epoll or the eventfd cannot be made.
    event_loop();
    // Drops the tasks posted and never run, and those that dropping them
    // posts; nothing may post to the loop once this has begun but they.
    ~event_loop();
    event_loop(const event_loop &) = delete;
    event_loop &operator=(const event_loop &) = delete;

    // Registers fd for events (EPOLLET may be among them) with h; watch
    // changes the events of one registered before. Return errno, or 0.
    // (const: only the kernel's epoll set changes.)
    int add(int fd, std::uint32_t events, handler &h) const;
    int watch(int fd, std::uint32_t events, handler &h) const;

    // Arms d for h at when in queue (below queue_count), replacing what d
    // was armed for; disarm takes it out (nothing when not armed).
    void arm(deadline &d, std::size_t queue, clock::time_point when, handler &h);
    static void disarm(deadline &d);

    // Runs task on the loop's thread soon; callable from any thread.
    void post(std::function<void()> task);

    // Called on the loop's thread after each round of events and expiries:
    // where a handler closed during the round may be freed, since a later
    // event of the same round may still name it.
    void set_round_end(std::function<void()> hook) { round_end_ = std::move(hook); }

    // Dispatches until quit; quit may be called from any thread. Throws
    // std::system_error when epoll_wait fails for another reason than a signal.
    void run();
    void quit();

  private:
    struct queue {
        deadline *first = nullptr;
        deadline *last = nullptr;
    };

    void run_posted();
    void run_expired(clock::time_point now);
    int wait_milliseconds(clock::time_point now) const;

    int epoll_fd_ = -1;
    int wake_fd_ = -1; // eventfd: posted tasks wait
    std::array<queue, queue_count> queues_{};
    std::function<void()> round_end_;
    std::mutex posted_mutex_;
    std::vector<std::function<void()>> posted_; // guarded by posted_mutex_
    bool wake_pending_ = false;                 // guarded by posted_mutex_: wake_fd_ was written
    bool quitting_ = false;                     // the loop's thread only
};

} // namespace lyricsd
