// Reading a track list: the format told by content and handed to its parser
// (list_formats.h), and a list file's bytes turned into tracks in the
// module's code page (text_encoding.h), per track.
#pragma once

#include "lists/track_list.h"

#include <string>

// The parser that the content calls for: a CD database entry, a CUE sheet,
// else a tab-separated list.
bool parse_track_list(const std::string &text, track_list *list, list_problem *problem);
// A list file's bytes as tracks in the module's Windows-1252: UTF-16 (with
// its byte order mark) and UTF-8 (with or without one) converted, the Latin
// letters the code page lacks folded (spell_in_windows1252), anything else
// taken as Windows-1252, the format told by content. A track with a text
// that cannot be spelled so goes to list->unspellable with its UTF-8 texts;
// an untitled track's texts without a spelling become empty. False, with
// *problem set, when the list cannot be used.
bool decode_track_list(const std::string &bytes, track_list *list, list_problem *problem);
