// Reads the lyrics kept with a music library through the tag reader. Text
// from tags and side files is taken as found: valid UTF-8, else Windows-1252.
// Every file is read whole and checked to have stayed the same meanwhile.
#include "import/music_sources.h"

#include "import/file_state.h"
#include "import/lrc.h"
#include "import/lyrics_text.h"
#include "tag_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lyricsd {

namespace {

namespace fs = std::filesystem;

// LRC and sidecar files are a few KiB; a bigger one is no lyrics file.
constexpr std::size_t max_lyrics_file_bytes = 1024 * 1024;

source_refusal unreadable(const std::string &detail)
{
    return {"not read whole", detail, source_refusal::read_failure::unreadable};
}

source_refusal too_large(std::size_t max_bytes)
{
    return {"too large", "larger than " + std::to_string(max_bytes) + " bytes"};
}

// Closes a descriptor when it goes, however the read ends.
struct descriptor {
    int fd;
    ~descriptor() { close(fd); }
};

// One read of a file of at most max_bytes.
std::string read_file_once(const std::string &path, std::size_t max_bytes)
{
    // Non-blocking, so a FIFO put where a file was cannot hold the import.
    descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat info {};
    if (file.fd < 0 || fstat(file.fd, &info) != 0)
        throw unreadable(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw unreadable("not a regular file");
    auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > max_bytes)
        throw too_large(max_bytes);
    // One byte more than the size, so a file that grew since is noticed.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t count = read(file.fd, bytes.data() + got, bytes.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw unreadable(std::strerror(errno));
        if (count == 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    bytes.resize(got);
    if (bytes.size() > max_bytes)
        throw too_large(max_bytes);
    if (got != size) // it grew or shrank while it was read
        throw source_refusal{"not read whole", "changed", source_refusal::read_failure::changed};
    return bytes;
}

// What read() gives (it may throw source_refusal) when the file at path
// stayed the same over it (read_unchanged). A file that changed may have
// been read half old, half new: it is read once more, also after a refusal
// the change may have caused, and refused as changed when it changes again.
template <typename Read> auto read_whole(const std::string &path, Read read)
{
    std::optional<decltype(read())> result;
    std::exception_ptr refused; // a source_refusal of the read the file stayed the same over
    bool unchanged = read_unchanged(path, [&] {
        result.reset();
        refused = nullptr;
        try {
            result = read();
        } catch (const source_refusal &refusal) {
            if (refusal.failure == source_refusal::read_failure::changed)
                return false;
            refused = std::current_exception();
        }
        return true;
    });
    if (!unchanged)
        throw source_refusal{"not read whole", changed_while_read,
                             source_refusal::read_failure::changed};
    if (refused)
        std::rethrow_exception(refused);
    return std::move(*result);
}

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

// The lyrics of a side file, or none when there is none.
lyrics_texts side_file_lyrics(const fs::path &audio, const char *extension)
{
    fs::path side = audio;
    side.replace_extension(extension);
    std::error_code error;
    if (!fs::is_regular_file(side, error))
        return {};
    std::string bytes;
    try {
        bytes = read_small_file(side.string(), max_lyrics_file_bytes);
    } catch (source_refusal &refusal) {
        if (refusal.failure != source_refusal::read_failure::none)
            refusal.detail = side.string() + ": " + refusal.detail;
        throw;
    }
    if (looks_like_song_file(bytes))
        return {}; // one of our own song files, imported as such
    return lyrics_from_text(bytes);
}

// Whether a SYLT frame holds one line per timed entry (its joined text has
// as many lines as it has entries); writers that split lines into syllables
// give no line its own time, so such a frame gives plain lyrics only.
bool one_line_per_entry(const embedded_lyrics &frame)
{
    std::size_t text_lines = 1;
    for (char c : frame.text)
        text_lines += c == '\n';
    return frame.lines.size() == text_lines &&
           std::none_of(frame.lines.begin(), frame.lines.end(), [](const timed_lyrics_line &line) {
               return line.text.find('\n') != std::string::npos;
           });
}

// The synced lyrics of a SYLT frame timed in milliseconds, or "".
std::string frame_synced_lyrics(const embedded_lyrics &frame)
{
    if (frame.time_unit != lyrics_time_milliseconds || !one_line_per_entry(frame))
        return {};
    std::string lrc;
    for (const timed_lyrics_line &line : frame.lines) {
        lrc += '[';
        append_lrc_time(lrc, line.time);
        lrc += ']';
        lrc += text_as_utf8(line.text);
        lrc += '\n';
    }
    try {
        return parse_lrc(lrc).synced;
    } catch (const std::runtime_error &) {
        return {}; // longer than any lyrics: the plain text is refused too
    }
}

// The lyrics of the tags: plain first, a synchronized frame's text (its lines
// in the frame's order) only when there are none; synced from the first
// frame or timed text that has times.
void take_tag_lyrics(found_song &song, const std::vector<embedded_lyrics> &embedded)
{
    for (int synchronized = 0; synchronized < 2 && song.lyrics.empty(); ++synchronized)
        for (const embedded_lyrics &found : embedded)
            if ((found.frame == "SYLT") == (synchronized == 1) && song.lyrics.empty()) {
                lyrics_texts texts = lyrics_from_text(found.text);
                song.lyrics = std::move(texts.plain);
                if (song.synced.empty())
                    song.synced = std::move(texts.synced);
            }
    for (const embedded_lyrics &found : embedded)
        if (song.synced.empty() && found.frame == "SYLT")
            song.synced = frame_synced_lyrics(found);
}

} // namespace

std::string read_small_file(const std::string &path, std::size_t max_bytes)
{
    return read_whole(path, [&] { return read_file_once(path, max_bytes); });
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

lyrics_texts lyrics_from_text(const std::string &bytes)
{
    std::string text = text_as_utf8(bytes);
    lyrics_texts texts;
    try {
        lrc_lyrics parsed = parse_lrc(text);
        if (parsed.timed) {
            texts.plain = std::move(parsed.lyrics);
            texts.synced = std::move(parsed.synced);
            texts.length_ms = parsed.length_ms;
        } else {
            texts.plain = normalize_lyrics(text);
        }
    } catch (const std::runtime_error &failure) {
        throw source_refusal{"too large", failure.what()};
    }
    if (texts.plain.size() > max_lyrics_bytes)
        throw source_refusal{"too large",
                             "lyrics longer than " + std::to_string(max_lyrics_bytes) + " bytes"};
    return texts;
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
    found_song song;
    song.artist = parsed.artist;
    song.album = parsed.album;
    song.title = parsed.title;
    song.lyrics = parsed.lyrics;
    song.synced = std::move(parsed.synced);
    song.duration_ms = parsed.length_ms;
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

// One read of an audio file and the files beside it (read_audio_song).
static found_song read_audio_once(const std::string &path)
{
    audio_tags tags;
    std::vector<embedded_lyrics> embedded;
    std::string problem;
    tag_read_status status = read_audio_file(path, &tags, &embedded, &problem);
    if (status == tags_unreadable)
        throw unreadable(problem);
    if (status != tags_read)
        throw source_refusal{"damaged audio file", problem};
    found_song song;
    fill_missing(song, tags);
    check_names(song);
    song.duration_ms = tags.duration_ms;
    take_tag_lyrics(song, embedded);
    if (song.lyrics.empty() || song.synced.empty()) {
        lyrics_texts side;
        try {
            side = side_file_lyrics(path, ".lrc");
        } catch (const source_refusal &) {
            if (song.lyrics.empty())
                throw; // with lyrics in the tags, an unusable .lrc only gives no times
        }
        if (song.lyrics.empty())
            song.lyrics = std::move(side.plain);
        if (song.synced.empty())
            song.synced = std::move(side.synced);
        if (song.duration_ms == 0)
            song.duration_ms = side.length_ms;
    }
    if (song.lyrics.empty())
        song.lyrics = side_file_lyrics(path, ".txt").plain;
    if (song.lyrics.empty())
        throw source_refusal{"no lyrics", "no lyrics in its tags or beside it"};
    return song;
}

found_song read_audio_song(const std::string &path)
{
    return read_whole(path, [&] { return read_audio_once(path); });
}

} // namespace lyricsd
