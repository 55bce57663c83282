// Splits a line of tab-separated fields. Both of the host's line formats, the
// track list and the missed-songs state, use it, so they cut fields alike.
#pragma once

#include <string>
#include <vector>

// The fields of line between its tabs, empty ones included: a line without a
// tab is one field, and n tabs give n + 1 fields.
inline std::vector<std::string> split_tab_fields(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}
