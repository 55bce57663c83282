// Turns a stored song page into the tagged lyrics text: fifteen fixed edits
// over the two-buffer editor, read from and written back to the lyrics file.
#pragma once

// The red rule that ends a song page's lyrics: the conversion cuts there, and
// a page without it is not a whole song page.
constexpr char page_end_marker[] = "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>";

// Reads the file (binary, at most 49,999 bytes) into the first edit buffer,
// converts it and writes the lyrics text, in Windows text mode, to a new
// temporary file beside it, which then replaces the file.
// 0 once the lyrics text has replaced the page; -1 when the file cannot be
// opened for reading (nothing changed), cannot be opened for writing where
// it lies (read-only, locked, a folder), or the text could not be written
// and put in place: then the file keeps the page and no temporary file is
// left. The lyrics text stays the current text whenever it was made.
int convert_page_file(const char *path);

// Applies the fifteen edits to the page in the first edit buffer; the lyrics
// text is left as the current text.
void convert_page_text();
