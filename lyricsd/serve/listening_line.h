// The line "lyricsd serve" prints first on stdout once it listens,
// "listening on HOST:PORT", from which scripts and tests learn the port
// (--port 0 picks one), and how long a starter waits for it. The server
// writes it here and the C++ tests read it here, so the two cannot drift.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace lyricsd {

constexpr std::string_view listening_line_prefix = "listening on ";

// How long a starter waits for the line. A sanitizer build starts in well
// under a second; a minute covers a machine loaded by parallel test runs,
// and costs nothing otherwise: a server that fails to start exits at once.
constexpr std::chrono::seconds listening_line_deadline{60};

// Writes "listening on HOST:PORT" and a newline to out and flushes it, so a
// script reading the pipe sees it at once.
inline void print_listening_line(std::FILE *out, const char *host, unsigned port)
{
    std::fprintf(out, "%.*s%s:%u\n", static_cast<int>(listening_line_prefix.size()),
                 listening_line_prefix.data(), host, port);
    std::fflush(out);
}

// Reads line (without its newline) as print_listening_line writes it: true
// with host (the text between the prefix and the last ':', which an IPv6
// address contains too) and port (1 to 65535); false, leaving both
// unchanged, for any other line.
inline bool parse_listening_line(std::string_view line, std::string &host, unsigned short &port)
{
    if (line.substr(0, listening_line_prefix.size()) != listening_line_prefix)
        return false;
    line.remove_prefix(listening_line_prefix.size());
    std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string_view digits = line.substr(colon + 1);
    unsigned long value = 0;
    if (digits.empty() || digits.size() > 5)
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    host.assign(line.substr(0, colon));
    port = static_cast<unsigned short>(value);
    return true;
}

} // namespace lyricsd
