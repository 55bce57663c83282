// The folded spellings of letters Windows-1252 lacks: a binary search over
// the generated table, and the conversion of a whole text with it.
#include "letter_fold.h"

#include "letter_fold_table.h"
#include "utf8.h"
#include "windows1252.h"

#include <algorithm>
#include <iterator>

namespace codec {

const char *windows1252_folded_letter(char32_t code_point)
{
    const letter_fold *end = std::end(letter_fold_table);
    const letter_fold *found =
        std::lower_bound(std::begin(letter_fold_table), end, code_point,
                         [](const letter_fold &row, char32_t c) { return row.letter < c; });
    return found != end && found->letter == code_point ? found->spelling : nullptr;
}

bool utf8_to_windows1252_folded(std::string_view utf8, std::string *out)
{
    out->clear();
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t code_point;
        if (!utf8_decode(utf8, &at, &code_point))
            return false;
        unsigned char byte;
        if (windows1252_byte(code_point, &byte)) {
            *out += static_cast<char>(byte);
            continue;
        }
        const char *spelling = windows1252_folded_letter(code_point);
        if (!spelling)
            return false;
        *out += spelling;
    }
    return true;
}

} // namespace codec
