// Turns a stored song page into the tagged lyrics text: fifteen fixed edits
// over the two-buffer editor, read from and written back to the lyrics file.
#pragma once

// Reads the file (binary, at most 49,999 bytes) into the first edit buffer,
// converts it and writes the lyrics text back in Windows text mode.
// 0 once the text was handed to the write; -1 when the file cannot be opened
// for reading (nothing changed) or not for writing (the file keeps the page).
int convert_page_file(const char *path);

// Applies the fifteen edits to the page in the first edit buffer; the lyrics
// text is left as the current text.
void convert_page_text();
