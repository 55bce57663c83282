// File-system calls whose behaviour differs between Windows and POSIX: where
// the module itself lies, replacing one file by another, and writing a line
// the way Windows text mode does.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Writes the folder that holds the module's own file, with a trailing path
// separator, into out. Returns its length, or -1 when it is unknown or does
// not fit size bytes with the terminator.
int module_folder(char *out, size_t size);

// Moves the file from over the file to, replacing it when it exists.
// Returns 0, or -1 when the move failed (then both files are as they were).
int replace_file(const char *from, const char *to);

// Writes text and one line feed to a file opened with mode "wt", with every
// line feed stored as CR LF as Windows text mode stores it, also where the C
// library's own text mode does not translate. The text is never a format.
void write_text_line(FILE *file, const char *text);
