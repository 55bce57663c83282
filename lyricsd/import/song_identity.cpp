// When two songs are one, and which key a song gets. The usual key is 48
// bits of a hash; at a few million songs two of them sharing one becomes
// likely, and storing by key would then put one song's lyrics under another.
#include "import/song_identity.h"

#include "catalogue/search_keys.h"

#include "fnv1a.h"

#include <cstdint>
#include <stdexcept>

namespace lyricsd {

namespace {

// Enough attempts that only a broken hash could use them all up.
constexpr unsigned max_attempts = 36;
constexpr char digits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// FNV-1a with its own offset basis, so it is independent of the usual key's
// hash over the same bytes.
std::uint64_t second_hash(std::string_view identity, unsigned attempt)
{
    codec::fnv1a hash{0x84222325cbf29ce4ULL};
    hash.add(identity);
    hash.add(0x1E);
    hash.add(static_cast<unsigned char>(attempt));
    return hash.hash;
}

// The three fields' keys joined by unit separators, which no key holds.
std::string joined_keys(std::string_view artist, std::string_view album, std::string_view title,
                        std::string (*key)(std::string_view))
{
    std::string identity = key(artist);
    identity += '\x1F';
    identity += key(album);
    identity += '\x1F';
    identity += key(title);
    return identity;
}

} // namespace

std::string song_identity(std::string_view artist, std::string_view album, std::string_view title)
{
    return joined_keys(artist, album, title, folded_key);
}

std::string strict_identity(std::string_view artist, std::string_view album, std::string_view title)
{
    return joined_keys(artist, album, title, strict_key);
}

std::string collision_key(std::string_view identity, unsigned attempt)
{
    // 16 base-36 digits of the hash (up to 82 bits, so all 64 fit) and the
    // attempt as a 17th digit.
    std::uint64_t hash = second_hash(identity, attempt);
    char key[20];
    key[0] = 'v';
    key[1] = 'g';
    for (int i = 17; i >= 2; --i) {
        key[i] = digits36[hash % 36];
        hash /= 36;
    }
    key[18] = digits36[attempt % 36];
    key[19] = '\0';
    return key;
}

std::int64_t song_api_id(std::string_view identity, std::int64_t duration_ms, unsigned attempt)
{
    // FNV-1a over 64 bits, of the identity, a record separator, the duration
    // as decimal digits and the attempt; its low 52 bits above 2^52.
    codec::fnv1a hash;
    hash.add(identity);
    hash.add(0x1E);
    hash.add(std::to_string(duration_ms));
    hash.add(0x1E);
    hash.add(static_cast<unsigned char>(attempt));
    constexpr std::uint64_t low_52_bits = (std::uint64_t{1} << 52) - 1;
    return static_cast<std::int64_t>((std::uint64_t{1} << 52) | (hash.hash & low_52_bits));
}

bool same_recording(std::int64_t a_ms, std::int64_t b_ms)
{
    if (a_ms == 0 || b_ms == 0)
        return a_ms == b_ms;
    return (a_ms > b_ms ? a_ms - b_ms : b_ms - a_ms) <= max_same_song_ms;
}

std::string resolve_song_key(const std::string &usual, const std::string &identity,
                             const identity_lookup &identity_at)
{
    std::optional<std::string> held = identity_at(usual);
    if (!held || *held == identity)
        return usual;
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        std::string key = collision_key(identity, attempt);
        held = identity_at(key);
        if (!held || *held == identity)
            return key;
    }
    throw std::runtime_error("no free key for a song after " + std::to_string(max_attempts) +
                             " attempts");
}

} // namespace lyricsd
