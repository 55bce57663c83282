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

// What a page download leaves.
struct page_reception {
    int result;  // 1: a zero byte ended the page; 0: the server closed; -1: failed
    bool stored; // a page now lies under the lyrics path, to be converted
};

// Streams the page into the file at lyrics_path. The page goes to a
// temporary file in the same folder and replaces the lyrics file only when it
// ended normally, so a failed download keeps an older file; stored is then
// false. result -1: no file could be made (no message, nothing read), the
// page could not be put in place, or another code ended reception (its
// message comes after the file is closed). When the temporary name would not
// fit a path the page is written to lyrics_path directly and stored is true
// whenever the file was made.
page_reception receive_reply_to_file(const char *lyrics_path);
