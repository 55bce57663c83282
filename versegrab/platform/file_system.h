// File-system calls whose behaviour differs between Windows and POSIX: where
// the module itself lies, new files with short names of their own, checked
// writes and closes, reading a file's start, replacing one file by another,
// and writing a line the way Windows text mode does. Every file the module
// opens is opened here. A test's fault plan (file_faults.h) acts here.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Writes the folder that holds the module's own file, with a trailing path
// separator, into out. Returns its length, or -1 when it is unknown or does
// not fit size bytes with the terminator.
int module_folder(char *out, size_t size);

// How a new file is written: bytes as they are, or Windows text mode.
enum file_mode { file_binary, file_text };

// The number the next temporary name tries first (its low 16 bits become
// the four hex digits); 0 until the first temporary file takes a start from
// the process id, so two processes seldom try the same names.
extern unsigned temporary_name_next;

// Names tried before a temporary file is given up: each clash with an
// existing name moves on to the next number.
constexpr int temporary_name_tries = 16;

// A new file being written: its stream, the caller's buffer that names it,
// and the bytes handed to it so far, which the file must hold once closed.
struct output_file {
    FILE *stream;
    const char *path;
    unsigned long long bytes_handed;
};

// Creates a new, empty file named as versegrab.h names the module's
// temporary files (VERSEGRAB_TEMPORARY_NAME_FORMAT, six characters, which fit
// wherever a lyrics file's name fits) in the folder of path: the
// part of path up to its last separator, or the current folder. It is never
// made over an existing file or folder. Writes its path into temporary_path
// (size bytes), sets up file to write it in mode and returns 0; -1 when the
// folder takes no new file, the path would not fit, or every name tried
// exists (then temporary_path holds an empty text and file no stream).
int create_temporary_beside(const char *path, file_mode mode, char *temporary_path, size_t size,
                            output_file *file);

// Writes length bytes to file. Returns 0, or -1 when not all were taken.
int write_file_bytes(output_file *file, const char *bytes, size_t length);

// Writes text and one line feed to a file made with file_text, with every
// line feed stored as CR LF as Windows text mode stores it, also where the C
// library's own text mode does not translate. The text is never a format.
// Returns 0, or -1 when the write failed.
int write_text_line(output_file *file, const char *text);

// Closes file, writing what it still buffers, and then compares the size of
// the file at its path with the bytes handed to it: a write or a flush that
// reported success but stored less (a full disk under some runtimes) shows
// here. Returns 0, or -1 when the close failed or the sizes differ; the
// stream is closed either way.
int close_file(output_file *file);

// Opens the file at path for reading in binary mode; null when it cannot.
FILE *open_for_reading(const char *path);

// Whether the file at path can be opened for writing where it lies (not
// read-only, not locked, not a folder); it is left unchanged.
bool file_writable(const char *path);

// Moves the file from over the file to, replacing it when it exists; on
// Windows a target that another process holds open is tried again for half
// a second. Returns 0, or -1 when the move failed (then both files are as
// they were).
int replace_file(const char *from, const char *to);

// Removes the file at path, if there is one; used to clean up, so there is
// nothing for the caller to decide on its result.
void remove_file(const char *path);

// Whether a file, not a folder, lies at path.
bool file_exists(const char *path);
