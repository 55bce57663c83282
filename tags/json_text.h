// JSON string literals for the program's machine-readable output. File paths
// are bytes, not always UTF-8, so the writer must cope with any byte.
#pragma once

#include <string>

// bytes as a quoted JSON string: quote, backslash and control bytes escaped,
// each byte that is not part of well-formed UTF-8 written as U+FFFD.
std::string json_string(const std::string &bytes);
