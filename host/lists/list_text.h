// The line and word reading that the three track list formats share (tab
// separated, CUE sheet, CD database entry), so they cut lines alike.
#pragma once

#include <string>
#include <vector>

// The text split into lines at LF; a CR before the LF is dropped.
std::vector<std::string> split_lines(const std::string &text);
// Whether c is a space or a tab.
bool is_blank(char c);
// The first index at or after at that is not a blank (line.size() if none).
size_t skip_blanks(const std::string &line, size_t at);
bool is_blank_line(const std::string &line);
// Whether word is text in any letter case (ASCII letters only).
bool same_word_ignoring_case(const std::string &word, const char *text);
// text without the blanks at either end.
std::string trim_blanks(const std::string &text);
