// Lines and words of track lists; see list_text.h.
#include "lists/list_text.h"

#include <string.h>

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

size_t skip_blanks(const std::string &line, size_t at)
{
    while (at < line.size() && is_blank(line[at]))
        at++;
    return at;
}

bool is_blank_line(const std::string &line)
{
    return skip_blanks(line, 0) == line.size();
}

bool same_word_ignoring_case(const std::string &word, const char *text)
{
    if (word.size() != strlen(text))
        return false;
    for (size_t i = 0; i < word.size(); i++) {
        char a = word[i], b = text[i];
        if (a >= 'a' && a <= 'z')
            a = (char)(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = (char)(b - 'a' + 'A');
        if (a != b)
            return false;
    }
    return true;
}

std::string trim_blanks(const std::string &text)
{
    size_t start = skip_blanks(text, 0);
    size_t end = text.size();
    while (end > start && is_blank(text[end - 1]))
        end--;
    return text.substr(start, end - start);
}
