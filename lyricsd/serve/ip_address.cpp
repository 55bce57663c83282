// IP addresses read from the command line, written into the log and the
// start line, and carried between the server's socket addresses and the
// ledger's; see ip_address.h.
#include "serve/ip_address.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>

namespace lyricsd {

namespace {

// The addresses whose scope is an interface: link-local unicast (fe80::/10)
// and link-local multicast (ff02::/16 and its kin). For these a scope may be
// given and is written as the interface's name.
bool scope_is_interface(const std::uint8_t *bytes)
{
    return (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) ||
           (bytes[0] == 0xff && (bytes[1] & 0x0f) == 0x02);
}

// The scope after '%': an interface's index for a link-local address named
// by its interface, else the text read as a decimal number as atoi reads it
// (what is not a number reads as 0), truncated to the 32 bits a socket
// address holds.
std::uint32_t scope_of(const std::uint8_t *bytes, const char *scope)
{
    unsigned index = scope_is_interface(bytes) ? if_nametoindex(scope) : 0;
    if (index != 0)
        return index;
    return static_cast<std::uint32_t>(static_cast<int>(std::strtol(scope, nullptr, 10)));
}

bool parse_v6(const char *text, ip_address &out)
{
    const char *percent = std::strchr(text, '%');
    // The address before a scope; no IPv6 address is longer than this.
    char address_text[INET6_ADDRSTRLEN];
    const char *address_part = text;
    if (percent) {
        std::size_t length = static_cast<std::size_t>(percent - text);
        if (length >= sizeof address_text)
            return false;
        std::memcpy(address_text, text, length);
        address_text[length] = '\0';
        address_part = address_text;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, address_part, &v6) != 1)
        return false;
    ip_address parsed;
    parsed.kind = ip_address::family::v6;
    std::memcpy(parsed.bytes.data(), &v6, sizeof v6);
    if (percent)
        parsed.scope_id = scope_of(parsed.bytes.data(), percent + 1);
    out = parsed;
    return true;
}

} // namespace

bool parse_ip_address(const char *text, ip_address &out)
{
    if (parse_v6(text, out))
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) != 1)
        return false;
    ip_address parsed;
    std::memcpy(parsed.bytes.data(), &v4, sizeof v4);
    out = parsed;
    return true;
}

int address_family(const ip_address &address)
{
    return address.kind == ip_address::family::v6 ? AF_INET6 : AF_INET;
}

void format_ip_address(const ip_address &address, bool with_scope, char *text, std::size_t size)
{
    if (size == 0)
        return;
    char plain[INET6_ADDRSTRLEN];
    if (!inet_ntop(address_family(address), address.bytes.data(), plain, sizeof plain)) {
        std::snprintf(text, size, "?");
        return;
    }
    // An interface name, or up to 10 digits of a 32-bit scope.
    char scope[IF_NAMESIZE > 11 ? IF_NAMESIZE : 11] = "";
    if (with_scope && address.kind == ip_address::family::v6 && address.scope_id != 0 &&
        !(scope_is_interface(address.bytes.data()) && if_indextoname(address.scope_id, scope)))
        std::snprintf(scope, sizeof scope, "%lu", static_cast<unsigned long>(address.scope_id));
    int written = scope[0] ? std::snprintf(text, size, "%s%%%s", plain, scope)
                           : std::snprintf(text, size, "%s", plain);
    if (written < 0 || static_cast<std::size_t>(written) >= size)
        std::snprintf(text, size, "?");
}

ip_endpoint endpoint_of(const sockaddr_storage &socket_address)
{
    ip_endpoint endpoint;
    if (socket_address.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &socket_address, sizeof v6);
        endpoint.address.kind = ip_address::family::v6;
        std::memcpy(endpoint.address.bytes.data(), &v6.sin6_addr, sizeof v6.sin6_addr);
        endpoint.address.scope_id = v6.sin6_scope_id;
        endpoint.port = ntohs(v6.sin6_port);
    } else {
        sockaddr_in v4;
        std::memcpy(&v4, &socket_address, sizeof v4);
        std::memcpy(endpoint.address.bytes.data(), &v4.sin_addr, sizeof v4.sin_addr);
        endpoint.port = ntohs(v4.sin_port);
    }
    return endpoint;
}

socklen_t socket_address_of(const ip_endpoint &endpoint, sockaddr_storage &socket_address)
{
    socket_address = sockaddr_storage{};
    if (endpoint.address.kind == ip_address::family::v6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(endpoint.port);
        std::memcpy(&v6.sin6_addr, endpoint.address.bytes.data(), sizeof v6.sin6_addr);
        v6.sin6_scope_id = endpoint.address.scope_id;
        std::memcpy(&socket_address, &v6, sizeof v6);
        return sizeof v6;
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(endpoint.port);
    std::memcpy(&v4.sin_addr, endpoint.address.bytes.data(), sizeof v4.sin_addr);
    std::memcpy(&socket_address, &v4, sizeof v4);
    return sizeof v4;
}

} // namespace lyricsd
