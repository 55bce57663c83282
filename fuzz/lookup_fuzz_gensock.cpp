// The socket library of the lookup fuzz target: it serves the replies that the
// fuzz program exports (fuzz_replies, fuzz_reply_sizes, fuzz_reply_codes), one
// per connection in turn, and accepts every send and close.
#define GENSOCK_DECLARE_EXPORTS
#include "gensock.h"

#include <dlfcn.h>
#include <stddef.h>

namespace {
struct fuzz_script {
    const char *const *replies;
    const size_t *sizes;
    const int *codes;
};
int connection = -1;
size_t position;

fuzz_script script()
{
    return {*static_cast<const char *const **>(dlsym(RTLD_DEFAULT, "fuzz_replies")),
            *static_cast<const size_t **>(dlsym(RTLD_DEFAULT, "fuzz_reply_sizes")),
            *static_cast<const int **>(dlsym(RTLD_DEFAULT, "fuzz_reply_codes"))};
}
} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int gensock_connect(const char *, const char *, socktag *handle)
{
    connection = (connection + 1) % 2;
    position = 0;
    *handle = connection + 1;
    return 0;
}

EXPORT int gensock_getchar(socktag, int, char *byte)
{
    fuzz_script s = script();
    if (position >= s.sizes[connection])
        return s.codes[connection];
    *byte = s.replies[connection][position++];
    return 0;
}

EXPORT int gensock_put_data(socktag, const char *, unsigned long)
{
    return 0;
}
EXPORT int gensock_close(socktag)
{
    return 0;
}
EXPORT int gensock_gethostname(char *, int)
{
    return 0;
}
EXPORT int gensock_put_data_buffered(socktag, const char *, unsigned long)
{
    return 0;
}
EXPORT int gensock_put_data_flush(socktag)
{
    return 0;
}
