// A small song and its page, byte for byte as written by hand: accents, a
// typographic apostrophe, "<", ">" and "&" in the head and the lyrics, an
// indented line, a verse that itself begins with a space, and three verses.
#pragma once

#include "catalogue/catalogue.h"

#include <string>

inline lyricsd::song fixture_song()
{
    return {{"vgfixture1", "Ann & <Co>", "Été", "It’s 2 < 3"},
            "first line\n  indented line\n\n second verse\nx > y & z\n\nlast\n"};
}

inline const std::string fixture_page =
    "<HTML><HEAD><TITLE>Ann & &lt;Co&gt; - It\xB9s 2 &lt; 3</TITLE></HEAD><BODY>\n"
    "<CENTER>\n"
    "<FONT SIZE=6><I><B>Ann & &lt;Co&gt;</B></I></FONT><BR>\n"
    "<FONT SIZE=5><I><B>\xC9t\xE9</B></I></FONT><P>\n"
    "</CENTER>\n"
    "<I><B>It\xB9s 2 &lt; 3</B></I><P>\n"
    "first line<BR>\n"
    "  indented line<BR>\n"
    "<BR>\n"
    "  second verse<BR>\n"
    "x &gt; y & z<BR>\n"
    "<BR>\n"
    " last<BR>\n"
    "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>\n"
    "Sample lyrics of the versegrab catalogue, served by lyricsd.\n"
    "</BODY></HTML>\n";
