// Reading a reply from the open connection, one byte per gensock_getchar:
// the search reply into receive_buffer, the song page into the lyrics file.
#pragma once

constexpr int receive_buffer_size = 4096; // the search reply and each page block

// Holds the search reply as a text after receive_reply_to_buffer, and the
// last page block (not terminated) after receive_reply_to_file.
extern char receive_buffer[receive_buffer_size];

// Reads until the server closes. Keeps the first 4095 characters and a
// terminator; the rest is read and dropped. 1 at the normal end, -1 after
// another code's message (the text so far stays).
int receive_reply_to_buffer();

// Cleans artist, album and song in place, composes the lyrics path under
// folder and streams the page there. The page goes to a temporary file in the
// same folder and replaces the lyrics file only when it ended normally, so a
// failed download keeps an older file. 1: a zero byte ended the page; 0: the
// server closed; -1: no file could be made, or another code ended reception
// (its message comes after the file is closed).
int receive_reply_to_file(char *song, char *artist, char *album, const char *folder);

// Whether the last receive_reply_to_file left a page under the lyrics path
// that is to be converted: after a normal end, and after a failure when the
// file was written directly (no room for a temporary name).
bool page_stored();
