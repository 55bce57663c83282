// The replies one worker has already made, framed and ready to send, by
// request: a page or a search that many clients ask for is made from the
// catalogue once instead of at every request (at fifteen threads the
// catalogue's statements and the page rendering were a third of the CPU a
// request cost). Holds the replies of one catalogue only: use() at start and
// at each reload drops those of the one before. Bounded in entries and in
// bytes. Used by its worker's thread only.
#pragma once

#include "catalogue/catalogue.h"
#include "serve/request.h"
#include "serve/responder.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace lyricsd {

struct framed_reply {
    int status = 0;
    std::shared_ptr<const std::string> bytes; // shared with the cache: a send outlives eviction
};

class reply_cache {
  public:
    // At most slots entries (a power of two or not) and byte_budget bytes of
    // replies; a reply over a sixteenth of the budget is never kept.
    reply_cache(std::size_t slots, std::size_t byte_budget);

    // From now on the replies of songs are kept; those kept before are dropped.
    void use(std::shared_ptr<catalogue> songs);

    // The reply to request, framed for version, as respond and frame_reply
    // make it from songs: from the cache when songs is the catalogue in use
    // and the same request was answered before. A reply from another
    // catalogue (a connection that began before a reload) is made and not
    // kept. Throws what respond throws; nothing is kept then.
    framed_reply reply_to(const request_line &request, http_version version, catalogue &songs);

    std::size_t bytes_held() const { return bytes_; }

  private:
    struct entry {
        std::string method;
        std::string target;
        http_version version = http_version::v0_9;
        framed_reply reply;
    };
    std::size_t slot_of(const request_line &request, http_version version) const;

    std::vector<entry> entries_;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::shared_ptr<catalogue> songs_; // kept alive, so its address names it alone
};

} // namespace lyricsd
