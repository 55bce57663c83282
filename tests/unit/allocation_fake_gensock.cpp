// A fixed-reply socket library for the allocation test: the first connection
// answers a search reply with a song key, the second a small song page.
#define GENSOCK_DECLARE_EXPORTS
#include "gensock.h"

#include <string.h>

namespace {
const char search_reply[] = "<A HREF=\"/query/get?s=k1\">Song</A>\n";
const char song_page[] = "<FONT SIZE=6><I><B>A</B></I></FONT><BR>\n"
                         "<FONT SIZE=5><I><B>B</B></I></FONT><P>\n"
                         "</CENTER>\n<I><B>S</B></I><P>\nline &lt;one&gt;<BR>\n<BR>\n"
                         " verse two<BR>\n<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>\n";
// Counts every connect and is not reset, so the replies alternate: counts 0 and 2 give the search
// reply, 1 and 3 the song page.
int connections;
const char *reply;
// The next byte of reply to hand out. All handles share it, so a new connect abandons whatever the
// previous connection had left unread.
size_t position;
} // namespace

extern "C" {
__attribute__((visibility("default"))) int gensock_connect(const char *, const char *,
                                                           socktag *handle)
{
    reply = connections++ % 2 == 0 ? search_reply : song_page;
    // Without this rewind the song page would start where reading of the search reply stopped.
    position = 0;
    *handle = 7;
    return 0;
}
__attribute__((visibility("default"))) int gensock_getchar(socktag, int, char *byte)
{
    // The terminating zero is not delivered: the end is reported once position equals the text's
    // length. reply is null until the first connect, so a connect has to come before any read.
    if (position >= strlen(reply))
        return gensock_end_of_data;
    *byte = reply[position++];
    return 0;
}
__attribute__((visibility("default"))) int gensock_put_data(socktag, const char *, unsigned long)
{
    // The request is dropped, so the reply depends on the order of connections and not on what was
    // asked.
    return 0;
}
__attribute__((visibility("default"))) int gensock_close(socktag)
{
    return 0;
}
__attribute__((visibility("default"))) int gensock_gethostname(char *, int)
{
    return 0;
}
__attribute__((visibility("default"))) int gensock_put_data_buffered(socktag, const char *,
                                                                     unsigned long)
{
    return 0;
}
__attribute__((visibility("default"))) int gensock_put_data_flush(socktag)
{
    return 0;
}
}
