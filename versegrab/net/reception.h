// Reading a reply from the open connection, one byte per gensock_getchar:
// the search reply into receive_buffer, the song page into the lyrics file.
#pragma once

// receive_buffer's size: the search reply's 4095 characters and a
// terminator, and each block of the page download.
constexpr int receive_block_size = 4096;

// Holds the search reply as a text after receive_reply_to_buffer, and the
// last page block (not terminated) after receive_reply_to_file.
extern char receive_buffer[receive_block_size];

// Reads until the server closes. Keeps the first 4095 characters and a
// terminator; the rest is read and dropped. 1 at the normal end, -1 after
// another code's message (the text so far stays).
int receive_reply_to_buffer();

// What became of a page download.
enum page_outcome {
    page_stored,      // the page lies under the lyrics path, to be converted
    page_failed,      // the library ended it with an error (its message shown)
    page_cut_short,   // no end marker, and an older lyrics file was kept
    page_not_written, // the page could not be written to a file or put in place
};

struct page_reception {
    int result; // 1: a zero byte ended the page; 0: the server closed; -1: failed
    page_outcome outcome;
};

// Streams the page into a new temporary file beside lyrics_path and moves it
// over the lyrics file only when the reply ended normally, every write and
// the close succeeded, and the page holds the end marker or there is no older
// file; otherwise the temporary file is removed and an older lyrics file
// stays as it was. When no temporary file can be made, nothing is read
// (result -1, page_not_written). After a failed write the reply is still
// read to its end. A library error's message comes after the file is closed.
page_reception receive_reply_to_file(const char *lyrics_path);
