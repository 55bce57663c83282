// A direct-mapped table of framed replies; see reply_cache.h.
#include "serve/reply_cache.h"

#include <functional>
#include <string_view>
#include <utility>

namespace lyricsd {

// Each request and version hashes to a single slot, whose entry is either returned or replaced by
// a newly made reply. Until use() sets songs_, replies are made but not kept. bytes_ must change
// together with the slots, as it decides what still fits. Zero slots become one, so the modulo in
// slot_of has a divisor.
reply_cache::reply_cache(std::size_t slots, std::size_t byte_budget)
    : entries_(slots ? slots : 1), budget_(byte_budget)
{
}

void reply_cache::use(std::shared_ptr<catalogue> songs)
{
    for (entry &e : entries_)
        e = entry();
    bytes_ = 0;
    songs_ = std::move(songs);
}

std::size_t reply_cache::slot_of(const request_line &request, http_version version) const
{
    std::size_t h = std::hash<std::string_view>()(request.target);
    h ^= std::hash<std::string_view>()(request.method) + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2);
    h ^= static_cast<std::size_t>(version) * 0x100000001b3u;
    return h % entries_.size();
}

framed_reply reply_cache::reply_to(const request_line &request, http_version version,
                                   catalogue &songs)
{
    const bool kept = &songs == songs_.get();
    entry *e = nullptr;
    if (kept) {
        e = &entries_[slot_of(request, version)];
        // The hash only picks the slot, so the whole key is compared; two requests that share a
        // slot displace each other.
        if (e->reply.bytes && e->version == version && e->target == request.target &&
            e->method == request.method)
            return e->reply;
    }
    reply r = respond(request, songs);
    framed_reply made{r.status, std::make_shared<const std::string>(frame_reply(version, r))};
    if (!kept)
        return made;
    const std::size_t size = made.bytes->size() + request.target.size() + request.method.size();
    const std::size_t held_there =
        e->reply.bytes ? e->reply.bytes->size() + e->target.size() + e->method.size() : 0;
    // The old entry leaves before the budget test, so its bytes count as free; a reply then
    // refused leaves the slot empty.
    bytes_ -= held_there;
    *e = entry();
    if (r.keep && size <= budget_ / 16 && bytes_ + size <= budget_) {
        e->method = request.method;
        e->target = request.target;
        e->version = version;
        e->reply = made;
        bytes_ += size;
    }
    return made;
}

} // namespace lyricsd
