// Reading the host's settings record: texts by offset, ports as unaligned
// little-endian integers assembled byte by byte. The one place that knows the
// record's layout, so the lookup never counts offsets.
#include "entry/host_settings.h"

#include "versegrab.h"

namespace {
int32_t read_int32_le(const unsigned char *at)
{
    uint32_t value =
        (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
    return (int32_t)value;
}
} // namespace

proxy_settings read_proxy_settings(const unsigned char *settings)
{
    return {reinterpret_cast<const char *>(settings + versegrab_proxy_host_offset),
            reinterpret_cast<const char *>(settings + versegrab_proxy_user_offset),
            reinterpret_cast<const char *>(settings + versegrab_proxy_password_offset)};
}

int32_t read_target_port(const unsigned char *settings)
{
    bool proxy = settings[versegrab_proxy_host_offset] != 0;
    return read_int32_le(settings +
                         (proxy ? versegrab_proxy_port_offset : versegrab_server_port_offset));
}

size_t bounded_length(const char *text, size_t limit)
{
    size_t length = 0;
    while (length < limit && text[length])
        length++;
    return length;
}
