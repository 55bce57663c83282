// The server's IP address type: what --bind and --no-client-cap-for accept
// and refuse, how an address is written back (with and without its scope,
// into buffers that fit exactly or not), its order as a map key, and its
// trip through a socket address.
#include "serve/ip_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <net/if.h>

using namespace lyricsd;

namespace {

// A refused text is recorded as a failure, but the test goes on with whatever address then holds,
// because the fatal ASSERT macros of gtest need a function that returns void.
ip_address parsed(const char *text)
{
    ip_address address;
    EXPECT_TRUE(parse_ip_address(text, address)) << text;
    return address;
}

// The result ends at the first null byte, so the terminator has to come from format_ip_address
// itself.
std::string written(const ip_address &address, bool with_scope)
{
    char text[ip_address_text_size];
    std::memset(text, 'J', sizeof text); // junk, so a missing terminator shows
    format_ip_address(address, with_scope, text, sizeof text);
    return text;
}

TEST(IpAddress, ParsesWhatTheCommandLineAccepts)
{
    struct row {
        const char *text;
        // When this is false the fields after it are fillers: the loop moves on before it compares
        // them.
        bool accepted;
        ip_address::family kind;
        std::uint32_t scope_id;
        const char *written_with_scope;
    };
    const auto v4 = ip_address::family::v4;
    const auto v6 = ip_address::family::v6;
    // The index of an interface differs between machines, so it is looked up when the test runs.
    // The row that uses it needs an interface called "lo": without one if_nametoindex gives 0, and
    // the scope would be missing from the written text.
    const unsigned loopback_index = if_nametoindex("lo");
    const row rows[] = {
        {"127.0.0.1", true, v4, 0, "127.0.0.1"},
        {"0.0.0.0", true, v4, 0, "0.0.0.0"},
        {"255.255.255.255", true, v4, 0, "255.255.255.255"},
        {"::1", true, v6, 0, "::1"},
        {"0:0:0:0:0:0:0:1", true, v6, 0, "::1"},
        {"::", true, v6, 0, "::"},
        {"::ffff:127.0.0.1", true, v6, 0, "::ffff:127.0.0.1"},
        // A scope: a number, or for a link-local address an interface's name;
        // a name no interface has, or none at all, reads as scope 0.
        {"2001:db8::1%7", true, v6, 7, "2001:db8::1%7"},
        {"fe80::1%lo", true, v6, loopback_index, "fe80::1%lo"},
        {"fe80::1%no-such-interface", true, v6, 0, "fe80::1"},
        {"::1%", true, v6, 0, "::1"},
        {"", false, v4, 0, ""},
        {"localhost", false, v4, 0, ""},
        {"1.2.3", false, v4, 0, ""},
        {"256.0.0.1", false, v4, 0, ""},
        {" 127.0.0.1", false, v4, 0, ""},
        {"127.0.0.1 ", false, v4, 0, ""},
        {"127.0.0.1%1", false, v4, 0, ""},
        {"::1::", false, v4, 0, ""},
        {"[::1]", false, v4, 0, ""},
        {"12345::1", false, v4, 0, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        ip_address address;
        // For accepted rows the 99 has a second use: a parser that forgot to set the scope of
        // "::1" would leave 99 where the row expects 0.
        address.scope_id = 99; // left as it is when refused
        ASSERT_EQ(parse_ip_address(r.text, address), r.accepted);
        if (!r.accepted) {
            EXPECT_EQ(address.scope_id, 99u);
            continue;
        }
        EXPECT_EQ(address.kind, r.kind);
        EXPECT_EQ(address.scope_id, r.scope_id);
        // The expected text is the shortened spelling and not always the input: "0:0:0:0:0:0:0:1"
        // comes back as "::1".
        EXPECT_EQ(written(address, true), r.written_with_scope);
    }
    // The log names a client without its scope.
    EXPECT_EQ(written(parsed("2001:db8::1%7"), false), "2001:db8::1");
}

TEST(IpAddress, WritesOnlyWhatFitsItsBuffer)
{
    const ip_address address = parsed("127.0.0.1");
    char text[16];
    // sizeof a literal counts its terminator, so the sizes are 10 (an exact fit), 9 (one byte
    // short) and 1 (room for the terminator alone). Each is below the 16 bytes of text, which
    // keeps text[size] inside the array for the check at the end.
    for (std::size_t size : {sizeof "127.0.0.1", sizeof "127.0.0.1" - 1, std::size_t{1}}) {
        SCOPED_TRACE(size);
        std::memset(text, 'J', sizeof text);
        format_ip_address(address, true, text, size);
        // An address that does not fit is never cut short, as "127.0.0." would read like a
        // different one. Size 9 gives "?" and size 1 the empty string.
        std::string expected = size == sizeof "127.0.0.1" ? "127.0.0.1" : size > 1 ? "?" : "";
        EXPECT_EQ(std::string(text), expected);
        EXPECT_EQ(text[size], 'J') << "written past the buffer";
    }
}

TEST(IpAddress, FamiliesNeverEqualAndTheOrderHoldsForAMap)
{
    // The mapped IPv6 form holds the same four IPv4 bytes, yet the family keeps the two apart.
    EXPECT_NE(parsed("127.0.0.1"), parsed("::ffff:127.0.0.1"));
    EXPECT_NE(parsed("0.0.0.0"), parsed("::"));
    EXPECT_NE(parsed("fe80::1%1"), parsed("fe80::1%2"));
    EXPECT_EQ(parsed("::1"), parsed("0::1"));
    std::vector<std::string> texts = {"::1",           "127.0.0.1",     "10.0.0.1",
                                      "2001:db8::1%2", "2001:db8::1%1", "::ffff:10.0.0.1",
                                      "9.0.0.1"};
    std::vector<ip_address> addresses;
    for (const std::string &text : texts)
        addresses.push_back(parsed(text.c_str()));
    std::sort(addresses.begin(), addresses.end());
    std::vector<std::string> sorted;
    for (const ip_address &address : addresses)
        sorted.push_back(written(address, true));
    EXPECT_EQ(sorted,
              (std::vector<std::string>{"9.0.0.1", "10.0.0.1", "127.0.0.1", "::1",
                                        "::ffff:10.0.0.1", "2001:db8::1%1", "2001:db8::1%2"}));
    for (std::size_t i = 0; i + 1 < addresses.size(); ++i)
        EXPECT_FALSE(addresses[i + 1] < addresses[i]) << i;
}

TEST(IpAddress, SocketAddressesCarryAddressPortAndScope)
{
    for (const char *text : {"127.0.0.1", "::1", "2001:db8::1%7"}) {
        SCOPED_TRACE(text);
        ip_endpoint endpoint{parsed(text), 8080};
        sockaddr_storage socket_address;
        // The junk fill makes a field that the conversion fails to set show up as a wrong family,
        // address, port or scope, where zeroed memory could hide it.
        std::memset(&socket_address, 0xAA, sizeof socket_address);
        socklen_t length = socket_address_of(endpoint, socket_address);
        EXPECT_EQ(socket_address.ss_family, address_family(endpoint.address));
        // The length has to be that of the family's own structure, not of the larger
        // sockaddr_storage around it.
        EXPECT_EQ(length, endpoint.address.kind == ip_address::family::v6 ? sizeof(sockaddr_in6)
                                                                          : sizeof(sockaddr_in));
        ip_endpoint back = endpoint_of(socket_address);
        EXPECT_EQ(back.address, endpoint.address);
        EXPECT_EQ(back.port, 8080);
    }
}

} // namespace
