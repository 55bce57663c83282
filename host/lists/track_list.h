// Track lists for a batch of lookups: tab-separated text (artist, album, song
// per line), a CUE sheet as CD rippers write it, or a CD database (xmcd)
// entry as CD applications cache it, told apart by content. The parsers keep
// the list's own bytes; the conversion to the module's code page is a step of
// its own (text_encoding.h), done per track.
#pragma once

#include <string>
#include <vector>

struct track_entry {
    int line; // 1-based line of the list that names the track (a CUE sheet's TRACK line)
    std::string artist, album, song;
};

// Why a list cannot be used, or what a warning is about: the line (0 when the
// whole file is meant) and what is wrong there.
struct list_problem {
    int line = 0;
    std::string what;
};

// An audio track that a list names without what a lookup needs (a title, a
// performer): left out of the lookups but not forgotten.
struct untitled_track {
    track_entry track; // the texts the list gives it; the missing ones are empty
    std::string why;   // what is missing, e.g. "TRACK 05 has no TITLE"
};

// What a list yields.
struct track_list {
    std::vector<track_entry> tracks;      // to fetch, in the list's order
    std::vector<untitled_track> untitled; // audio tracks left out, in the list's order
    std::vector<list_problem> warnings;   // lines read in a way the list may not mean
    std::vector<int> unconvertible_lines; // tracks without a Windows-1252 form (decode_track_list)
};

// True when text reads as a CUE sheet: its first line that is neither blank
// nor a '#' comment starts with a CUE command (REM, TITLE, PERFORMER, FILE,
// TRACK, CATALOG, ...) as its first word and holds no tab after its indentation.
bool looks_like_cue_sheet(const std::string &text);
// True when text reads as a CD database entry: line 1 is "# xmcd" and a
// DTITLE= line follows.
bool looks_like_xmcd_entry(const std::string &text);
// Parses a tab-separated list: three fields per line, lines starting with '#'
// and blank lines skipped, LF or CR LF line ends. False, with *problem set and
// *list unspecified, for a line without exactly three non-empty fields, a
// zero byte, or a list that names no track.
bool parse_tab_separated(const std::string &text, track_list *list, list_problem *problem);
// Parses a CUE sheet: the disc's PERFORMER and TITLE, each TRACK's TITLE and
// PERFORMER (the track's performer before the disc's), values quoted or not,
// a quote inside a quoted value written "" or \"; a quote that is not closed
// takes the rest of its line, with a warning. Tracks of a type other than
// AUDIO are left out silently; an audio track without a TITLE or without any
// PERFORMER goes to list->untitled. False, with *problem set, for a sheet
// without a disc TITLE, a zero byte, or no audio track that can be looked up.
bool parse_cue_sheet(const std::string &text, track_list *list, list_problem *problem);
// Parses a CD database entry: DTITLE=ARTIST / ALBUM and TTITLEn= (n from 0),
// a key on several lines continuing its value, \n \t \\ escapes, '#' lines
// comments. On a disc by "Various" (or "Various Artists") each title holds
// its artist before the first " / " (or " - "); a title without either is
// by "Various". An empty TTITLE goes to list->untitled. False, with *problem
// set, for an entry without a DTITLE or with no title that can be looked up,
// or a zero byte.
bool parse_xmcd_entry(const std::string &text, track_list *list, list_problem *problem);
// The parser that the content calls for: a CD database entry, a CUE sheet,
// else a tab-separated list.
bool parse_track_list(const std::string &text, track_list *list, list_problem *problem);
// A list file's bytes as tracks in the module's Windows-1252: UTF-16 (with
// its byte order mark) and UTF-8 (with or without one) converted, anything
// else taken as Windows-1252, the format told by content. A track with a
// text that has no Windows-1252 form is left out and its line added to
// list->unconvertible_lines; an untitled track's texts without one become
// empty. False, with *problem set, when the list cannot be used.
bool decode_track_list(const std::string &bytes, track_list *list, list_problem *problem);
