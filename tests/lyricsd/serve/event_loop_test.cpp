// The worker's event loop: deadlines expire in time order whatever order
// they were armed in, across queues, re-armed and disarmed ones included;
// a task posted from another thread wakes a loop that waits for nothing
// else; a registered descriptor's readiness reaches its handler.
#include "serve/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/epoll.h>
#include <unistd.h>

using namespace lyricsd;
using namespace std::chrono_literals;

namespace {

// A handler that records its name when its deadline passes or its
// descriptor is ready.
struct recorder final : event_loop::handler {
    recorder(std::vector<std::string> &log, std::string name) : log(log), name(std::move(name)) {}
    void ready(std::uint32_t) override { log.push_back(name + " ready"); }
    void expired() override { log.push_back(name); }
    std::vector<std::string> &log;
    std::string name;
    event_loop::deadline deadline;
};

struct armed {
    const char *name;
    std::size_t queue;
    int after_ms;
};

} // namespace

TEST(EventLoop, DeadlinesExpireInTimeOrder)
{
    struct row {
        const char *name;
        std::vector<armed> arms; // in arming order
        const char *disarmed;    // one name taken out again, or null
        std::vector<std::string> expected;
    };
    const std::vector<row> rows = {
        {"in order in one queue",
         {{"a", 0, 10}, {"b", 0, 20}, {"c", 0, 30}},
         nullptr,
         {"a", "b", "c"}},
        // Connections whose request line came in another order than their accepts.
        {"against the order in one queue",
         {{"c", 1, 30}, {"a", 1, 10}, {"b", 1, 20}},
         nullptr,
         {"a", "b", "c"}},
        {"one before the first",
         {{"b", 2, 20}, {"c", 2, 30}, {"a", 2, 5}},
         nullptr,
         {"a", "b", "c"}},
        {"across queues", {{"c", 0, 30}, {"a", 3, 10}, {"b", 1, 20}}, nullptr, {"a", "b", "c"}},
        {"one disarmed", {{"a", 0, 10}, {"b", 0, 20}, {"c", 0, 30}}, "b", {"a", "c"}},
        {"re-armed later, into another queue",
         {{"a", 0, 10}, {"b", 0, 20}, {"a", 4, 40}},
         nullptr,
         {"b", "a"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        event_loop loop;
        std::vector<std::string> log;
        std::vector<std::unique_ptr<recorder>> handlers;
        auto named = [&](const std::string &name) -> recorder & {
            for (auto &h : handlers)
                if (h->name == name)
                    return *h;
            handlers.push_back(std::make_unique<recorder>(log, name));
            return *handlers.back();
        };
        auto start = event_loop::clock::now();
        for (const armed &a : r.arms) {
            recorder &h = named(a.name);
            loop.arm(h.deadline, a.queue, start + std::chrono::milliseconds(a.after_ms), h);
        }
        if (r.disarmed) {
            lyricsd::event_loop::disarm(named(r.disarmed).deadline);
            EXPECT_FALSE(named(r.disarmed).deadline.armed());
        }
        recorder stopper(log, "stop");
        loop.arm(stopper.deadline, 5, start + 60ms, stopper);
        loop.set_round_end([&] {
            if (!log.empty() && log.back() == "stop")
                loop.quit();
        });
        loop.run();
        log.pop_back(); // "stop"
        EXPECT_EQ(log, r.expected);
        EXPECT_GE(event_loop::clock::now() - start, 60ms) << "the last deadline came early";
        for (auto &h : handlers)
            EXPECT_FALSE(h->deadline.armed());
    }
}

TEST(EventLoop, PostedTaskWakesAWaitingLoopAndReadinessReachesItsHandler)
{
    event_loop loop;
    std::vector<std::string> log;
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    recorder reader(log, "pipe");
    ASSERT_EQ(loop.add(pipe_ends[0], EPOLLIN | EPOLLET, reader), 0);
    // Nothing armed: only the posted tasks can end the loop's wait.
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
        std::this_thread::sleep_for(50ms);
        loop.post([&] { log.push_back("posted"); });
        loop.quit();
    });
    auto start = std::chrono::steady_clock::now();
    loop.run();
    other.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(log, (std::vector<std::string>{"pipe ready", "posted"}));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}
