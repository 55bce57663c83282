// FNV-1a over 64 bits, fed piece by piece: the hash behind the catalogue's
// song keys, API ids and import fingerprints, and the host's hashes of
// lyrics file names. One form for all of them, since stored keys depend on
// its values; a caller picks the bytes (and any folding) it feeds.
#pragma once

#include <stdint.h>

#include <string_view>

namespace codec {

constexpr uint64_t fnv1a_offset_basis = 0xcbf29ce484222325ULL;

struct fnv1a {
    uint64_t hash = fnv1a_offset_basis;

    void add(unsigned char byte)
    {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    void add(std::string_view bytes)
    {
        for (char c : bytes)
            add(static_cast<unsigned char>(c));
    }
};

} // namespace codec
