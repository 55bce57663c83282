// The long song page that the conversion benchmarks time, shared by the
// native benchmark and the Windows timing program so that both measure the
// same bytes.
#pragma once

#include "text/editor.h"

#include <string.h>

#include <string>

// A song page of exactly edit_text_limit bytes, as the read delivers it: a
// short reply header, the three headings, verses with <BR> line ends, blank
// lines, leading spaces, entities and 0xB9, and the rule and a footer at the
// very end, so both cuts keep nearly all of it.
inline std::string long_song_page()
{
    std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                       "<HTML><HEAD><TITLE>Artist - Song</TITLE></HEAD><BODY>\n<CENTER>\n"
                       "<FONT SIZE=6><I><B>The Artist</B></I></FONT><BR>\n"
                       "<FONT SIZE=5><I><B>The Album</B></I></FONT><P>\n</CENTER>\n"
                       "<I><B>The Song</B></I><P>\n";
    const std::string tail = "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>\nfooter\n</BODY></HTML>\n";
    const char *const verse[] = {
        "There\xB9s a dark and a troubled side of life<BR>\n",
        "There\xB9s a bright and a sunny side, too<BR>\n",
        "  Though we meet with the darkness &lt;and&gt; strife<BR>\n",
        "The sunny side we also may view<BR>\n",
        "<BR>\n",
        " Keep on the sunny side, always on the sunny side<BR>\n",
        "Keep on the sunny side of life &amp; all<BR>\n",
        "<BR>\n",
    };
    for (size_t line = 0;; ++line) {
        const char *next = verse[line % (sizeof verse / sizeof verse[0])];
        if (page.size() + strlen(next) + tail.size() > (size_t)edit_text_limit)
            break;
        page += next;
    }
    page += std::string(edit_text_limit - tail.size() - page.size(), 'x');
    return page + tail;
}
