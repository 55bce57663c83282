// Track lists for a batch of lookups: tab-separated text (artist, album, song
// per line) or a CUE sheet as CD rippers write it, told apart by content. The
// parsers keep the list's own bytes; the conversion to the module's code page
// is a step of its own (text_encoding.h), done per track.
#pragma once

#include <string>
#include <vector>

struct track_entry {
    int line; // 1-based line of the list that names the track (a CUE sheet's TRACK line)
    std::string artist, album, song;
};

// Why a list cannot be used: the line (0 when the whole file is meant) and
// what is wrong there.
struct list_problem {
    int line = 0;
    std::string what;
};

// True when text reads as a CUE sheet: its first line that is neither blank
// nor a '#' comment starts with a CUE command (REM, TITLE, PERFORMER, FILE,
// TRACK, CATALOG, ...) as its first word and holds no tab after its indentation.
bool looks_like_cue_sheet(const std::string &text);
// Parses a tab-separated list: three fields per line, lines starting with '#'
// and blank lines skipped, LF or CR LF line ends. False, with *problem set and
// *tracks unspecified, for a line without exactly three non-empty fields, a
// zero byte, or a list that names no track.
bool parse_tab_separated(const std::string &text, std::vector<track_entry> *tracks,
                         list_problem *problem);
// Parses a CUE sheet: the disc's PERFORMER and TITLE, each TRACK's TITLE and
// PERFORMER (the track's performer before the disc's), values quoted or not;
// REM lines and other commands ignored. False, with *problem set, for a sheet
// without a disc TITLE, a track without a TITLE or without any PERFORMER, an
// unclosed quote, a zero byte, or no TRACK at all.
bool parse_cue_sheet(const std::string &text, std::vector<track_entry> *tracks,
                     list_problem *problem);
// Either parser, chosen by looks_like_cue_sheet.
bool parse_track_list(const std::string &text, std::vector<track_entry> *tracks,
                      list_problem *problem);
// A list file's bytes as tracks in the module's Windows-1252: the byte order
// mark removed, the format told by content, and, when the whole file is
// UTF-8, each track's texts converted. A track with a text that has no
// Windows-1252 form is left out and its line added to *unconvertible_lines.
// False, with *problem set, when the list cannot be used.
bool decode_track_list(const std::string &bytes, std::vector<track_entry> *tracks,
                       std::vector<int> *unconvertible_lines, list_problem *problem);
