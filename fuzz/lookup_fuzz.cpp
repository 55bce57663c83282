// Fuzzes a whole lookup fed by arbitrary replies. The input's first bytes
// choose the settings (proxy, user, ports) and the ending codes; the rest is
// split at the first "\xff\xfe" into the search reply and the page. The socket
// library (lookup_fuzz_gensock.cpp) reads the replies from the symbols below.
#include "platform/native_host_hooks.h"
#include "versegrab.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

extern "C" int versegrab(const void *, const char *, char *, char *, char *, void *);

extern "C" {
__attribute__((visibility("default"))) const char *const *fuzz_replies;
__attribute__((visibility("default"))) const size_t *fuzz_reply_sizes;
__attribute__((visibility("default"))) const int *fuzz_reply_codes;
}

namespace {
std::string folder;

void write_int32_le(unsigned char *at, int32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = (unsigned char)((uint32_t)value >> (8 * i));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/vg-lookup-fuzz-XXXXXX";
    folder = std::string(mkdtemp(pattern)) + "/";
    atexit([] { rmdir(folder.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t choices = data[0], codes = data[1];
    std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    size_t split = rest.find("\xff\xfe");
    std::string search = rest.substr(0, split);
    std::string page = split == std::string::npos ? std::string() : rest.substr(split + 2);

    const char *replies[2] = {search.data(), page.data()};
    const size_t sizes[2] = {search.size(), page.size()};
    const int endings[4] = {4016, 4009, 4013, 5};
    const int reply_codes[2] = {endings[codes & 3], endings[(codes >> 2) & 3]};
    fuzz_replies = replies;
    fuzz_reply_sizes = sizes;
    fuzz_reply_codes = reply_codes;

    unsigned char settings[versegrab_vghost_record_size] = {};
    if (choices & 1)
        memcpy(settings + versegrab_proxy_host_offset, "proxy", 6);
    if (choices & 2)
        memcpy(settings + versegrab_proxy_user_offset, "user", 5);
    if (choices & 4)
        memcpy(settings + versegrab_proxy_password_offset, "secret", 7);
    write_int32_le(settings + versegrab_server_port_offset, (choices & 8) ? 81 : 0);
    write_int32_le(settings + versegrab_proxy_port_offset, (choices & 16) ? -5 : 0);
    char song[] = "S?ng", album[] = "Al:bum", artist[] = "Ar/tist";
    versegrab(settings, folder.c_str(), song, album, artist, nullptr);
    unlink((folder + "Artist_Album_Sng.txt").c_str());
    return 0;
}
