// An IP address as the server binds, caps and logs it: IPv4 or IPv6 with its
// scope id, compared byte for byte so that it orders and serves as a map key
// (the connection ledger counts clients by it). Kept apart from the sockets:
// the ledger and its tests use addresses without opening any.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lyricsd {

struct ip_address {
    enum class family : std::uint8_t { v4, v6 };
    family kind = family::v4;             // 0.0.0.0 unless set
    std::array<std::uint8_t, 16> bytes{}; // network order; IPv4 in the first four, the rest zero
    std::uint32_t scope_id = 0;           // IPv6 only: the interface of a link-local address
};

// Equal when family, bytes and scope are: an IPv4 address never equals an
// IPv6 one, also not its IPv4-mapped form. Ordered IPv4 before IPv6, then
// by bytes, then by scope.
// (Inline: the ledger compares addresses on every accept.)
inline bool operator==(const ip_address &a, const ip_address &b)
{
    return a.kind == b.kind && a.bytes == b.bytes && a.scope_id == b.scope_id;
}
inline bool operator!=(const ip_address &a, const ip_address &b)
{
    return !(a == b);
}
inline bool operator<(const ip_address &a, const ip_address &b)
{
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.bytes != b.bytes)
        return a.bytes < b.bytes;
    return a.scope_id < b.scope_id;
}

// An address and a port, as a socket is bound to or accepted from.
struct ip_endpoint {
    ip_address address;
    unsigned short port = 0;
};

// Parses text as IPv6 (inet_pton's forms, optionally followed by "%SCOPE":
// for a link-local address an interface name or else a number, for others a
// number) or else as IPv4 (inet_pton's four decimal parts). Returns false
// and leaves out unchanged when text is neither.
bool parse_ip_address(const char *text, ip_address &out);

// Room for the longest text format_ip_address writes: an IPv6 address
// (INET6_ADDRSTRLEN, its terminator included), '%' and a scope, an interface
// name (IF_NAMESIZE, whose terminator stands for the '%') or a 32-bit number
// (10 digits, fewer).
constexpr std::size_t ip_address_text_size = INET6_ADDRSTRLEN + IF_NAMESIZE;

// Writes address as inet_ntop does ("127.0.0.1", "::1") into text of size
// bytes, always terminated; with with_scope, a nonzero IPv6 scope follows as
// "%NAME" (link-local, when the interface is known) or "%NUMBER". Writes "?"
// when the text does not fit.
void format_ip_address(const ip_address &address, bool with_scope, char *text, std::size_t size);

// The endpoint a socket address holds (AF_INET6, or else read as AF_INET),
// as accept and getsockname give it.
ip_endpoint endpoint_of(const sockaddr_storage &socket_address);

// Fills socket_address for binding to endpoint; returns its length.
socklen_t socket_address_of(const ip_endpoint &endpoint, sockaddr_storage &socket_address);

// AF_INET or AF_INET6.
int address_family(const ip_address &address);

} // namespace lyricsd
