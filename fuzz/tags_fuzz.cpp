// libFuzzer target over the tag reader: any bytes, told apart by content as
// an uploaded file would be, must give a status with a reason, names and
// lyrics that keep the reader's promises (UTF-8 from TagLib, LF line ends
// only, no empty lyrics), and the same result when read a second time.
#include "json_string.h"
#include "tag_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "tag reader: %s\n", what);
    __builtin_trap();
}

void check_lyrics(const embedded_lyrics &lyrics)
{
    if (lyrics.text.empty())
        fail("an empty lyrics text was kept");
    if (lyrics.text.find('\r') != std::string::npos)
        fail("a CR survived in the lyrics");
    if (lyrics.frame != "SYLT" && !lyrics.lines.empty())
        fail("timed lines outside a SYLT frame");
    // Every text must be writable as JSON whatever its bytes.
    if (codec::json_string(lyrics.text).size() < 2)
        fail("json_string lost its quotes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    audio_tags tags;
    std::vector<embedded_lyrics> lyrics;
    std::string problem;
    const tag_read_status status = read_audio_bytes(bytes, &tags, &lyrics, &problem);
    if (status != tags_read) {
        if (problem.empty())
            fail("a refusal without a reason");
        if (!lyrics.empty() || !tags.title.empty() || !tags.artist.empty())
            fail("a refused file left results");
        return 0;
    }
    if (tags.disc < 0 || tags.disc > 9999 || tags.track < 0 || tags.track > 9999)
        fail("a number out of range");
    for (const embedded_lyrics &found : lyrics)
        check_lyrics(found);
    audio_tags again;
    std::vector<embedded_lyrics> lyrics_again;
    if (read_audio_bytes(bytes, &again, &lyrics_again, &problem) != status ||
        again.title != tags.title || again.artist != tags.artist ||
        lyrics_again.size() != lyrics.size())
        fail("a second read differs");
    return 0;
}
