// Turns the stored song page into the tagged lyrics text: reads the lyrics
// file into the first edit buffer, runs the fixed list of edits over the
// two-buffer editor and writes the result back over the same file.
#include "text/conversion.h"

#include "platform/file_system.h"
#include "text/editor.h"

#include <stdio.h>
#include <string.h>

namespace {

enum edit_kind { cut_before, cut_from, replace };

struct page_edit {
    edit_kind kind;
    const char *marker;
    const char *replacement; // unused by the cuts
};

// The order matters: the cuts first, so the end marker is searched only behind
// the artist; the song tag before the tag removals, so a line feed they uncover
// does not make a song line; the long tag groups before "<P>" and "<BR>", so
// they vanish whole; the entities after every tag removal, so a decoded "<"
// never forms a tag; the paragraph mark last, so it sees the emptied lines.
const page_edit page_edits[] = {
    {cut_before, "<FONT SIZE=6><I><B>", nullptr},
    {cut_from, "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>", nullptr},
    {replace, "<FONT SIZE=6><I><B>", "@ARTIST: "},
    {replace, "<FONT SIZE=5><I><B>", "@ALBUM: "},
    {replace, "\n<I><B>", "\n@SONG: "},
    {replace, "</CENTER>", ""},
    {replace, "</B></I></FONT><BR>", ""},
    {replace, "</B></I></FONT><P>", ""},
    {replace, "</B></I><P>", "\n"},
    {replace, "<P>", ""},
    {replace, "<BR>", ""},
    {replace, "&lt;", "<"},
    {replace, "&gt;", ">"},
    {replace, "\xB9", "'"}, // the page's typographic apostrophe
    {replace, "\n\n ", "\n\n.       "},
};

} // namespace

void convert_page_text()
{
    // The page was read into the first buffer whatever an earlier conversion
    // left in edit_side.
    edit_side = 0;
    // Measured once; each edit hands on the length of the text it leaves.
    size_t length = strlen(current_text());
    for (const page_edit &edit : page_edits) {
        switch (edit.kind) {
        case cut_before:
            length = cut_before_marker_of_length(edit.marker, length);
            break;
        case cut_from:
            length = cut_from_marker_of_length(edit.marker, length);
            break;
        case replace:
            length = replace_all_of_length(edit.marker, edit.replacement, length);
            break;
        }
    }
}

int convert_page_file(const char *path)
{
    FILE *page = fopen(path, "rb");
    if (!page)
        return -1;
    clear_edit_buffers();
    // One read of at most edit_text_limit bytes: the cleared buffer keeps a zero
    // behind whatever arrived, and a short read or a read error goes unnoticed.
    (void)!fread(edit_buffers[0], 1, edit_text_limit, page);
    fclose(page);

    convert_page_text();

    FILE *lyrics = fopen(path, "wt");
    if (!lyrics)
        return -1; // the file keeps the page; the lyrics text stays current
    write_text_line(lyrics, current_text());
    fclose(lyrics);
    return 0;
}
