// The call of the module and the lines that report it, in one place so a
// batch's tracks read exactly like single lookups.
#include "lookup/lookup_call.h"

#include "lookup/host_output.h"
#include "lookup/lyrics_lock.h"

#include <stdio.h>

namespace {

// A text in host storage that the module may shorten in place.
std::vector<char> host_text(const std::string &text)
{
    std::vector<char> storage(text.begin(), text.end());
    storage.push_back(0);
    return storage;
}

// name without the characters the module removes once the page comes.
std::string sanitized(const std::string &name)
{
    static const char removed[] = VERSEGRAB_NAME_REMOVED;
    std::string kept;
    for (char c : name)
        if (std::char_traits<char>::find(removed, sizeof removed - 1, c) == nullptr)
            kept += c;
    return kept;
}

// The path the module names for these texts, joined by the public header's
// format; texts end at a zero byte, as the module reads them.
std::string lyrics_path_of(const std::string &folder, const char *artist, const char *album,
                           const char *song)
{
    // Measured first, then written into a buffer of that size: GCC's
    // truncation warning cannot see the size comes from the same call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
    const int length =
        snprintf(nullptr, 0, VERSEGRAB_LYRICS_PATH_FORMAT, folder.c_str(), artist, album, song);
    if (length < 0)
        return {};
    std::vector<char> path((size_t)length + 1);
    snprintf(path.data(), path.size(), VERSEGRAB_LYRICS_PATH_FORMAT, folder.c_str(), artist, album,
             song);
#pragma GCC diagnostic pop
    return std::string(path.data(), (size_t)length);
}

} // namespace

int call_and_print_lookup(versegrab_fn versegrab, const std::vector<unsigned char> &record,
                          const std::string &folder, const std::string &artist_text,
                          const std::string &album_text, const std::string &song_text, void *dialog)
{
    std::vector<char> song = host_text(song_text);
    std::vector<char> album = host_text(album_text);
    std::vector<char> artist = host_text(artist_text);
    // Another vghost process looking up the same file waits until this call
    // has converted its page (lyrics_lock.h).
    lyrics_lock lock;
    take_lyrics_lock(lyrics_file_for(folder, artist_text, album_text, song_text), &lock);
    // The lines of the call and of its result go out in one write at the end.
    hold_lookup_lines();
    int result =
        versegrab(record.data(), folder.c_str(), song.data(), album.data(), artist.data(), dialog);
    release_lyrics_lock(&lock);
    print_line("result", std::to_string(result));
    print_line("artist", artist.data());
    print_line("album", album.data());
    print_line("song", song.data());
    print_line("lyrics", lyrics_path_of(folder, artist.data(), album.data(), song.data()));
    write_held_lines();
    return result;
}

std::string lyrics_file_for(const std::string &folder, const std::string &artist,
                            const std::string &album, const std::string &song)
{
    return lyrics_path_of(folder, sanitized(artist).c_str(), sanitized(album).c_str(),
                          sanitized(song).c_str());
}

std::string shown_lyrics_text(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return {};
    std::string text;
    size_t line_length = 0;
    bool line_cut = false;
    int previous = 0, c;
    // A window text ends at its first zero byte, so the text ends there too.
    while ((c = fgetc(file)) != EOF && c != 0) {
        if (text.size() >= shown_lyrics_most) {
            text += "\r\n[cut here: the file goes on]\r\n";
            break;
        }
        if (c == '\n') {
            if (line_cut && previous == '\r')
                text += '\r'; // a cut line keeps its CR LF
            line_length = 0;
            line_cut = false;
        } else if (c == '\r' && !line_cut) {
            // the line end's CR is not counted in the line's length
        } else if (line_length >= shown_line_most) {
            if (!line_cut)
                text += " [line cut]";
            line_cut = true;
            previous = c;
            continue;
        } else {
            line_length++;
        }
        text += (char)c;
        previous = c;
    }
    fclose(file);
    return text;
}
