// Reads the lyrics kept with a music library through the tag reader. Text
// from tags and side files is taken as found: valid UTF-8, else Windows-1252.
#include "import/music_sources.h"

#include "import/lrc.h"
#include "import/lyrics_text.h"
#include "tag_reader.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <vector>

namespace lyricsd {

namespace {

namespace fs = std::filesystem;

// LRC and sidecar files are a few KiB; a bigger one is no lyrics file.
constexpr std::size_t max_lyrics_file_bytes = 1024 * 1024;

void fill_missing(found_song &song, const audio_tags &tags)
{
    if (song.artist.empty())
        song.artist = normalize_name(text_as_utf8(tags.artist));
    if (song.album.empty())
        song.album = normalize_name(text_as_utf8(tags.album));
    if (song.title.empty())
        song.title = normalize_name(text_as_utf8(tags.title));
}

void check_names(const found_song &song)
{
    if (song.title.empty())
        throw source_refusal{"no title", "no title in its tags"};
    if (song.artist.empty())
        throw source_refusal{"no artist", "no artist in its tags"};
}

// The lyrics of a side file, or "" when there is none.
std::string side_file_lyrics(const fs::path &audio, const char *extension)
{
    fs::path side = audio;
    side.replace_extension(extension);
    std::error_code error;
    if (!fs::is_regular_file(side, error))
        return {};
    std::string bytes = read_small_file(side.string(), max_lyrics_file_bytes);
    if (looks_like_song_file(bytes))
        return {}; // one of our own song files, imported as such
    return lyrics_from_text(bytes);
}

} // namespace

std::string read_small_file(const std::string &path, std::size_t max_bytes)
{
    std::error_code error;
    std::uintmax_t size = fs::file_size(path, error);
    if (error)
        throw source_refusal{"unreadable", error.message()};
    if (size > max_bytes)
        throw source_refusal{"too large", "larger than " + std::to_string(max_bytes) + " bytes"};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw source_refusal{"unreadable", "cannot open"};
    // One byte more than the size, so a file that grew since is noticed.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad())
        throw source_refusal{"unreadable", "cannot read"};
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_bytes)
        throw source_refusal{"too large", "larger than " + std::to_string(max_bytes) + " bytes"};
    return bytes;
}

std::string audio_beside::find(const std::string &path)
{
    fs::path file(path);
    std::string folder = file.parent_path().empty() ? "." : file.parent_path().string();
    if (folder != folder_) {
        folder_ = folder;
        by_stem_.clear();
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            std::string candidate = it->path().string();
            if (!is_audio_file_name(candidate))
                continue;
            auto [at, added] = by_stem_.emplace(it->path().stem().string(), candidate);
            if (!added && candidate < at->second)
                at->second = candidate;
        }
    }
    auto found = by_stem_.find(file.stem().string());
    return found == by_stem_.end() ? std::string() : found->second;
}

std::string lyrics_from_text(const std::string &bytes)
{
    std::string text = text_as_utf8(bytes);
    std::string lyrics;
    try {
        lrc_lyrics parsed = parse_lrc(text);
        lyrics = parsed.timed ? parsed.lyrics : normalize_lyrics(text);
    } catch (const std::runtime_error &failure) {
        throw source_refusal{"too large", failure.what()};
    }
    if (lyrics.size() > max_lyrics_bytes)
        throw source_refusal{"too large", "lyrics longer than " + std::to_string(max_lyrics_bytes) +
                                              " bytes"};
    return lyrics;
}

found_song read_lrc_file(const std::string &path)
{
    std::string text = text_as_utf8(read_small_file(path, max_lyrics_file_bytes));
    lrc_lyrics parsed;
    try {
        parsed = parse_lrc(text);
    } catch (const std::runtime_error &failure) {
        throw source_refusal{"too large", failure.what()};
    }
    found_song song{parsed.artist, parsed.album, parsed.title, parsed.lyrics};
    if (song.lyrics.empty())
        throw source_refusal{"no lyrics", "no lyrics lines"};
    check_names(song);
    return song;
}

bool looks_like_song_file(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    constexpr std::string_view headers[] = {"Artist:", "Album:", "Title:"};
    return std::any_of(std::begin(headers), std::end(headers), [&](std::string_view header) {
        return bytes.substr(0, header.size()) == header;
    });
}

found_song read_audio_song(const std::string &path)
{
    audio_tags tags;
    std::vector<embedded_lyrics> embedded;
    std::string problem;
    if (read_audio_file(path, &tags, &embedded, &problem) != tags_read)
        throw source_refusal{"unreadable", problem};
    found_song song;
    fill_missing(song, tags);
    check_names(song);
    // Plain lyrics first; a synchronized frame's text (its lines in the
    // frame's order) only when there are none.
    for (int synchronized = 0; synchronized < 2 && song.lyrics.empty(); ++synchronized)
        for (const embedded_lyrics &found : embedded)
            if ((found.frame == "SYLT") == (synchronized == 1) && song.lyrics.empty())
                song.lyrics = lyrics_from_text(found.text);
    if (song.lyrics.empty())
        song.lyrics = side_file_lyrics(path, ".lrc");
    if (song.lyrics.empty())
        song.lyrics = side_file_lyrics(path, ".txt");
    if (song.lyrics.empty())
        throw source_refusal{"no lyrics", "no lyrics in its tags or beside it"};
    return song;
}

} // namespace lyricsd
