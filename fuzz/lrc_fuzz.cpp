// libFuzzer target over the reading of outside lyrics: any bytes, taken as
// an LRC file is (text_as_utf8, then parse_lrc), must give valid UTF-8 in the
// catalogue's form within the size bound, or the one refusal of a text too
// long; normalizing the result again must change nothing.
#include "import/lrc.h"
#include "import/lyrics_text.h"

#include "utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "lrc reading: %s\n", what);
    __builtin_trap();
}

void check_lyrics(const std::string &lyrics)
{
    if (!codec::is_valid_utf8(lyrics))
        fail("lyrics not valid UTF-8");
    if (!lyrics.empty() && (lyrics.back() != '\n' || lyrics.front() == '\n'))
        fail("lyrics not ended by a line end, or starting with a blank line");
    if (lyrics.find("\n\n\n") != std::string::npos || lyrics.find(" \n") != std::string::npos ||
        lyrics.find('\r') != std::string::npos)
        fail("blank run, trailing space or CR left");
    if (lyricsd::normalize_lyrics(lyrics) != lyrics)
        fail("normalizing twice changes the text");
}

void check_name(const std::string &name)
{
    if (!codec::is_valid_utf8(name) || name.find_first_of("\r\n") != std::string::npos)
        fail("name not one line of UTF-8");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::string text = lyricsd::text_as_utf8(bytes);
    if (!codec::is_valid_utf8(text))
        fail("text_as_utf8 gave invalid UTF-8");
    check_lyrics(lyricsd::normalize_lyrics(text));
    try {
        lyricsd::lrc_lyrics parsed = lyricsd::parse_lrc(text);
        if (parsed.lyrics.size() > lyricsd::max_lyrics_bytes)
            fail("lyrics beyond the bound");
        check_lyrics(parsed.lyrics);
        check_name(parsed.artist);
        check_name(parsed.album);
        check_name(parsed.title);
    } catch (const std::runtime_error &) {
        // the refusal of a text beyond max_lyrics_bytes
    }
    return 0;
}
