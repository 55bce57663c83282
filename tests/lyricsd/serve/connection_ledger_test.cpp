// The connection ledger driven event by event, one scripted row per rule:
// the cap in all and per client, what a reply's start, a timeout and a close
// give back, the closing allowance, the bounded refusals, uncapped clients,
// clients told apart by address family and scope, a connection that could
// not be set up, and the stop.
#include "serve/connection_ledger.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace lyricsd;

namespace {

// One row: limits and a script of steps, one a line:
//   accept NAME CLIENT -> serve|503|close   a connection from CLIENT
//   line NAME -> serve|close                its request line arrived
//   reply NAME                              its reply starts
//   timeout NAME -> close                   its request did not arrive in time
//   close NAME                              its socket was closed
//   stop                                    the server stops
//   may_accept -> yes|no                    whether to accept now
//   open -> N                               connections not yet closed
struct row {
    const char *name;
    connection_limits limits;
    std::vector<std::string> steps;
};

const char *shown(connection_ledger::decision d)
{
    switch (d) {
    case connection_ledger::decision::serve:
        return "serve";
    case connection_ledger::decision::refuse:
        return "503";
    case connection_ledger::decision::close:
        return "close";
    }
    return "?";
}

// The address text names, as the command line gives it.
ip_address address_of(const std::string &text)
{
    ip_address address;
    EXPECT_TRUE(parse_ip_address(text.c_str(), address)) << text;
    return address;
}

connection_limits limits(std::size_t max_connections, std::size_t max_per_client,
                         std::vector<const char *> uncapped = {})
{
    connection_limits l;
    l.max_connections = max_connections;
    l.max_per_client = max_per_client;
    for (const char *address : uncapped)
        l.uncapped_clients.push_back(address_of(address));
    return l;
}

// count times the steps, with '#' in each replaced by the round's number.
std::vector<std::string> repeated(int count, const std::vector<std::string> &steps)
{
    std::vector<std::string> out;
    for (int round = 0; round < count; ++round)
        for (std::string step : steps) {
            for (std::size_t at; (at = step.find('#')) != std::string::npos;)
                step.replace(at, 1, std::to_string(round));
            out.push_back(step);
        }
    return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs the row's script; every step's answer is checked against its "-> X".
void play(const row &r)
{
    connection_ledger ledger(r.limits);
    std::map<std::string, connection_ledger::ticket> tickets;
    for (const std::string &step : r.steps) {
        std::istringstream words(step);
        std::string event, name, client, arrow, expected;
        words >> event;
        if (event == "accept")
            words >> name >> client;
        else if (event != "stop" && event != "may_accept" && event != "open")
            words >> name;
        words >> arrow >> expected;
        std::string got;
        if (event == "accept")
            got = shown(ledger.accepted(address_of(client), tickets[name]));
        else if (event == "line")
            got = shown(ledger.request_line_read(tickets.at(name)));
        else if (event == "reply")
            ledger.reply_started(tickets.at(name));
        else if (event == "timeout")
            got = shown(ledger.timed_out(tickets.at(name)));
        else if (event == "close")
            ledger.closed(tickets.at(name));
        else if (event == "stop")
            ledger.stop();
        else if (event == "may_accept")
            got = ledger.may_accept() ? "yes" : "no";
        else if (event == "open")
            got = std::to_string(ledger.open_connections());
        else
            FAIL() << r.name << ": unknown step " << step;
        if (arrow == "->") {
            EXPECT_EQ(got, expected) << r.name << ", at \"" << step << "\"";
        }
    }
}

const std::vector<row> rows = {
    {"one client's connections past its share get 503, another client's are served",
     limits(4, 2),
     {"accept a 127.0.0.1 -> serve", "line a -> serve", "accept b 127.0.0.1 -> serve",
      "accept c 127.0.0.1 -> 503", "accept d 127.0.0.2 -> serve", "open -> 4"}},
    {"a reply's start gives the client's share back before the close",
     limits(4, 1),
     {"accept a 127.0.0.1 -> serve", "accept b 127.0.0.1 -> 503", "close b", "reply a",
      "accept c 127.0.0.1 -> serve", "open -> 2"}},
    {"a connection whose reply began leaves the cap in all",
     limits(1, 8),
     {"accept a 127.0.0.1 -> serve", "accept b 127.0.0.2 -> 503", "close b", "reply a",
      "may_accept -> yes", "accept c 127.0.0.2 -> serve", "accept d 127.0.0.3 -> 503"}},
    {"connections that only wait for their close are bounded by the closing allowance",
     limits(1, 100),
     joined(repeated(64, {"accept #a 127.0.0.1 -> serve", "reply #a"}),
            {"accept last 127.0.0.1 -> 503", "close 0a", "accept again 127.0.0.1 -> serve"})},
    {"a connection closed without a reply (it could not be set up) gives back everything",
     limits(1, 1),
     {"accept a 127.0.0.1 -> serve", "close a", "open -> 0", "accept b 127.0.0.1 -> serve"}},
    {"a timeout closes and gives the client's share back at once",
     limits(4, 1),
     {"accept a 127.0.0.1 -> serve", "timeout a -> close", "accept b 127.0.0.1 -> serve", "close a",
      "open -> 1"}},
    {"refusals are bounded: past them connections close unanswered and accepting pauses",
     limits(1, 8),
     {"accept a 127.0.0.1 -> serve", "may_accept -> yes", "accept b 127.0.0.1 -> 503",
      "may_accept -> no", "accept c 127.0.0.1 -> close", "close c", "open -> 2", "may_accept -> no",
      "close b", "may_accept -> yes", "accept d 127.0.0.1 -> 503"}},
    {"a client over its share is closed unanswered once every refusal slot is taken",
     limits(2, 1),
     {"accept a 127.0.0.1 -> serve", "accept b 127.0.0.1 -> 503", "accept c 127.0.0.1 -> 503",
      "accept d 127.0.0.1 -> close", "accept e 127.0.0.2 -> serve"}},
    {"an uncapped client has no share of its own but counts in all",
     limits(2, 1, {"127.0.0.2"}),
     {"accept a 127.0.0.2 -> serve", "accept b 127.0.0.2 -> serve", "accept c 127.0.0.2 -> 503",
      "reply a", "accept d 127.0.0.2 -> serve"}},
    {"after the stop nothing more is served and the open ones are counted to the end",
     limits(4, 4),
     {"accept a 127.0.0.1 -> serve", "accept b 127.0.0.1 -> serve", "reply b", "stop",
      "may_accept -> no", "line a -> close", "accept c 127.0.0.1 -> close", "open -> 2", "close a",
      "close b", "open -> 0"}},
    {"IPv4, IPv6, an IPv4-mapped address and each scope are clients of their own",
     limits(8, 1, {"fe80::1%2"}),
     {"accept a 127.0.0.1 -> serve", "accept b ::ffff:127.0.0.1 -> serve", "accept c ::1 -> serve",
      "accept d 0:0::1 -> 503", "accept e fe80::1%1 -> serve", "accept f fe80::1%2 -> serve",
      "accept g fe80::1%2 -> serve", "accept h 127.0.0.1 -> 503"}},
    {"a second close, or a reply after the close, changes nothing",
     limits(1, 1),
     {"accept a 127.0.0.1 -> serve", "close a", "close a", "reply a", "open -> 0",
      "accept b 127.0.0.1 -> serve", "accept c 127.0.0.1 -> 503", "close c", "close c",
      "accept d 127.0.0.2 -> 503"}},
};

TEST(ConnectionLedger, EventsGiveTheDecisionsOfEachRule)
{
    for (const row &r : rows)
        play(r);
}

} // namespace
