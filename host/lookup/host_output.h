// vghost's line-based output: one line per event, with every text escaped so
// that any byte the module produces stays on its line and can be read back.
//
//   status: TEXT              the module set the status control
//   message: CAPTION<TAB>TEXT a message box
//   result: N                 versegrab returned N
//   artist: / album: / song:  the host's texts after the call
//   lyrics: PATH              the lyrics file those texts name
//   outcome: NAME             what the lookup came to, a name of the outcome
//                             tables (versegrab.h, batch_outcomes.h), or
//                             "unknown" when no row fits; in a batch the
//                             looked-up track's outcome, after its loads: line
//   loads: N                  loads of gensck32.dll the process still holds
//   time: MICROSECONDS        with --time: how long the call of versegrab took
//   interrupted: WHAT         the last line after Ctrl-C in a single lookup:
//                             "lookup abandoned" (given up while it waited
//                             for the server; its lyrics file as it was),
//                             "lookup finished" (its lines above), or "no
//                             lookup running"; a batch writes its summary
//                             instead (interrupt_save.h)
//
// Escapes: \\ \r \n \t and \xHH for other bytes below 0x20 and 0x7F; bytes
// from 0x80 up are written as they are (Windows-1252).
#pragma once

#include <string>

// Writes "KIND: " and the escaped text as one line, and flushes; while a
// lookup's lines are held (hold_lookup_lines), adds it to them instead.
void print_line(const char *kind, const std::string &text);
// Writes "message: " caption, a tab and text as one line, and flushes; with
// also_to_stderr (--no-gui) the same line goes to stderr too. Lines held
// before it are written first: a box waits for its user, who must see them.
void print_message_line(const char *caption, const char *text, bool also_to_stderr);
// From now on print_line holds its lines, in order, until write_held_lines,
// so a lookup's lines cost one write instead of one per line.
void hold_lookup_lines();
// Writes the held lines in one go and prints directly again.
void write_held_lines();
// Writes the held lines once the first of them has waited wait_ms, and goes
// on holding; another thread calls it now and then, so a lookup that blocks
// still shows its progress.
void write_lines_held_for(int wait_ms);
// Whether another thread is adding to or writing the held lines right now.
bool held_lines_busy();
// Writes the held lines and then line (a whole line with its LF, written as
// it is) for a process that ends right after. Natively it writes with
// write(2) and allocates nothing, so it may run while the lookup's thread is
// stopped anywhere but in these functions (held_lines_busy tells).
void write_last_lines(const char *line);
// Writes the held lines, then the texts of out (count of them) on stdout and
// error_line on stderr, for a process that ends right after: as
// write_last_lines, allocating nothing, and returning with the lines' lock
// still taken, so no other thread's line comes after them.
void write_last_output(const std::string *const *out, int count, const std::string &error_line);
// Writes text on stdout after the held lines, and flushes.
void print_text(const std::string &text);
// Writes text (whole lines) on stderr, and flushes, under the lines' lock, so
// it never comes after write_last_output's line.
void print_error_text(const std::string &text);
// Microseconds on a monotonic clock (QueryPerformanceCounter on Windows,
// CLOCK_MONOTONIC natively); only differences between two readings mean
// anything.
long long monotonic_microseconds();
// The escaped form of text.
std::string escape_text(const std::string &text);
// Decodes the escapes above; false when text holds a malformed escape.
bool unescape_text(const std::string &text, std::string *decoded);
