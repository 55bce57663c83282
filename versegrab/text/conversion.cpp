// Turns the stored song page into the tagged lyrics text: reads the lyrics
// file into the first edit buffer, runs the fixed list of edits over the
// two-buffer editor and puts the result in place of the same file.
#include "text/conversion.h"

#include "platform/file_system.h"
#include "text/editor.h"
#include "text/lyrics_name.h"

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
    {cut_from, page_end_marker, nullptr},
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

// Writes text to a new temporary file beside path and moves it over path, so
// that a failed write never leaves a cut lyrics text in place of the page.
// 0, or -1 with the file at path as it was and no temporary file left.
int replace_with_text(const char *path, const char *text)
{
    // The move would replace a read-only file natively, where only the
    // folder's rights count; a file that cannot be written where it lies is
    // kept, as the write of the text over it would have failed.
    if (!file_writable(path))
        return -1;

    char temporary_path[lyrics_path_size];
    output_file lyrics;
    if (create_temporary_beside(path, file_text, temporary_path, sizeof temporary_path, &lyrics) !=
        0)
        return -1;
    int written = write_text_line(&lyrics, text);
    // The close comes first, so it happens whatever the write gave; it also
    // finds a text that did not all reach the file.
    if (close_file(&lyrics) != 0 || written != 0 || replace_file(temporary_path, path) != 0) {
        remove_file(temporary_path);
        return -1;
    }
    return 0;
}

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
    FILE *page = open_for_reading(path);
    if (!page)
        return -1;
    clear_edit_buffers();
    // One read of at most edit_text_limit bytes: the cleared buffer keeps a zero
    // behind whatever arrived, and a short read or a read error goes unnoticed.
    (void)!fread(edit_buffers[0], 1, edit_text_limit, page);
    fclose(page);

    convert_page_text();

    return replace_with_text(path, current_text());
}
