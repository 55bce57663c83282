// The fields of the host's settings record that a lookup reads, at their
// fixed, unaligned offsets. The record is never written.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct proxy_settings {
    const char *host;     // empty: no proxy
    const char *user;     // empty: no credentials
    const char *password; // read only with host and user set
};

// The proxy texts as they stand in the record.
proxy_settings read_proxy_settings(const unsigned char *settings);
// The port field in use: the proxy port with a proxy, else the server port.
int32_t read_target_port(const unsigned char *settings);
// Length of the text at text, looking at no more than limit bytes; returns
// limit when no terminator stands within them.
size_t bounded_length(const char *text, size_t limit);
