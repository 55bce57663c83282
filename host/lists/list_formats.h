// The three formats of a track list, each read by a parser of its own file:
// tab-separated text (artist, album, song per line, optionally the audio
// file and its seconds; tab_list.cpp), a CUE
// sheet as CD rippers write it (cue_sheet.cpp), or a CD database (xmcd)
// entry as CD applications cache it (xmcd_entry.cpp). The parsers keep the
// list's own bytes; which one a list calls for, and its code page, are the
// reader's (list_reader.h).
#pragma once

#include "lists/track_list.h"

#include <string>

// True when text reads as a CUE sheet: its first line that is neither blank
// nor a '#' comment starts with a CUE command (REM, TITLE, PERFORMER, FILE,
// TRACK, CATALOG, ...) as its first word and holds no tab after its indentation.
bool looks_like_cue_sheet(const std::string &text);
// True when text reads as a CD database entry: line 1 is "# xmcd" and a
// DTITLE= line follows.
bool looks_like_xmcd_entry(const std::string &text);
// Parses a tab-separated list: three fields per line (artist, album, song),
// or five (then the audio file's path, kept as its bytes, and its length in
// whole seconds, digits or empty), lines starting with '#' and blank lines
// skipped, LF or CR LF line ends. False, with *problem set and *list
// unspecified, for a line of another number of fields, an empty name or
// audio file, a length that is not digits, a zero byte, or a list that names
// no track.
bool parse_tab_separated(const std::string &text, track_list *list, list_problem *problem);
// A tab-separated list's text with the audio file of each five-field line
// left empty: what its code page is told by, since a path's bytes (a file
// name in whatever its file system holds) say nothing of the names'.
std::string tab_list_names_text(const std::string &text);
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
