// libFuzzer target over vghost's track list reading: any bytes, as a list
// file of any of the three formats in any code page, must be refused with a
// reason or give tracks that keep the reader's promises (three non-empty
// texts without zero bytes, an audio file only with its line's fields, lines
// within the file, untitled tracks with a reason), and the bytes as a CUE
// sheet or a CD database entry must do the same.
#include "lists/list_formats.h"
#include "lists/list_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "track list: %s\n", what);
    __builtin_trap();
}

void check_list(const std::string &bytes, bool parsed, const track_list &list,
                const list_problem &problem)
{
    // A line number can never pass the count of line ends, whatever the
    // code page (UTF-16 halves it).
    const int most_lines = (int)bytes.size() + 1;
    if (!parsed) {
        if (problem.what.empty() || problem.line < 0 || problem.line > most_lines)
            fail("a refusal without a reason or with a line outside the file");
        return;
    }
    // Every track may be left out for its code page, each kept as unspellable.
    if (list.tracks.empty() && list.unspellable.empty())
        fail("a list accepted with no track");
    for (const track_entry &track : list.unspellable)
        if (track.line < 1 || track.line > most_lines)
            fail("an unspellable track's line outside the file");
    for (const track_entry &track : list.tracks) {
        if (track.artist.empty() || track.album.empty() || track.song.empty())
            fail("a track with an empty text");
        if ((track.artist + track.album + track.song).find('\0') != std::string::npos)
            fail("a zero byte in a track");
        if (track.line < 1 || track.line > most_lines)
            fail("a track's line outside the file");
        if (track.has_audio ? track.audio.empty() || track.audio.find('\0') != std::string::npos
                            : !track.audio.empty() || track.seconds != -1)
            fail("an audio file that is empty, holds a zero byte or came without its line");
        if (track.seconds < -1)
            fail("a length below zero");
    }
    for (const untitled_track &untitled : list.untitled)
        if (untitled.why.empty() || untitled.track.line < 1 || untitled.track.line > most_lines)
            fail("an untitled track without a reason or a line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    track_list list;
    list_problem problem;
    check_list(bytes, decode_track_list(bytes, &list, &problem), list, problem);
    list_problem cue_problem;
    check_list(bytes, parse_cue_sheet(bytes, &list, &cue_problem), list, cue_problem);
    list_problem xmcd_problem;
    check_list(bytes, parse_xmcd_entry(bytes, &list, &xmcd_problem), list, xmcd_problem);
    return 0;
}
