// The server's connection caps as one ledger of connection events; see
// connection_ledger.h for the counts and the rules.
#include "serve/connection_ledger.h"

#include <algorithm>
#include <utility>

namespace lyricsd {

connection_ledger::connection_ledger(connection_limits limits) : limits_(std::move(limits)) {}

// A connection whose reply has begun only waits for its client to close (at
// most the drain's second), so it no longer holds a slot: a client that sends
// one request after another would otherwise find its finished connections
// still counted when the next one arrives, on a busy machine several of them.
// The closing ones have a bound of their own, so all sockets stay bounded.
bool connection_ledger::at_cap() const
{
    return served_ - replied_ >= limits_.max_connections ||
           replied_ >= closing_allowance(limits_.max_connections);
}

bool connection_ledger::may_accept() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopping_ && !(at_cap() && refusing_ >= limits_.max_connections);
}

connection_ledger::decision connection_ledger::accepted(const ip_address &client, ticket &t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    t = ticket();
    t.client = client;
    if (stopping_)
        return decision::close;
    bool refused = at_cap();
    bool uncapped = false;
    if (!refused) {
        const auto &list = limits_.uncapped_clients;
        uncapped = std::find(list.begin(), list.end(), client) != list.end();
        if (!uncapped) {
            auto found = per_client_.find(client);
            refused = found != per_client_.end() && found->second >= limits_.max_per_client;
        }
    }
    if (refused) {
        // Every refusal slot taken: closed without a reply.
        if (refusing_ >= limits_.max_connections)
            return decision::close;
        ++refusing_;
        t.held = ticket::kind::refused;
        t.replied = true; // a refusal holds no share of its client's
        return decision::refuse;
    }
    ++served_;
    if (uncapped) {
        t.held = ticket::kind::uncapped;
    } else {
        t.held = ticket::kind::served;
        ++per_client_[client];
    }
    return decision::serve;
}

connection_ledger::decision connection_ledger::request_line_read(const ticket &t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_ || t.closed ? decision::close : decision::serve;
}

void connection_ledger::give_back_client_share(ticket &t)
{
    if (t.replied || t.held == ticket::kind::none)
        return;
    t.replied = true;
    ++replied_;
    if (t.held != ticket::kind::served)
        return;
    auto found = per_client_.find(t.client);
    if (found != per_client_.end() && --found->second == 0)
        per_client_.erase(found);
}

void connection_ledger::reply_started(ticket &t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    give_back_client_share(t);
}

connection_ledger::decision connection_ledger::timed_out(ticket &t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    give_back_client_share(t);
    return decision::close;
}

void connection_ledger::closed(ticket &t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (t.closed || t.held == ticket::kind::none)
        return;
    give_back_client_share(t);
    t.closed = true;
    if (t.held == ticket::kind::refused) {
        --refusing_;
    } else {
        --served_;
        --replied_;
    }
}

void connection_ledger::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
}

std::size_t connection_ledger::open_connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return served_ + refusing_;
}

} // namespace lyricsd
