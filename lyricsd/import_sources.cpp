// Imports the songs of the command line's sources. Each file (and each track
// of a dump) is one item of the report; the walk is in name order so two
// runs over the same sources store the same songs under the same keys.
#include "import_sources.h"

#include "import.h"
#include "import_ledger.h"
#include "lrclib_dump.h"
#include "music_sources.h"
#include "song_identity.h"
#include "tag_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace lyricsd {

namespace {

namespace fs = std::filesystem;

// Enough attempts at an id that only a broken hash could use them all up.
constexpr unsigned max_id_attempts = 36;

// The reason for a song file parse_song_text refused.
source_refusal song_file_refusal(const std::string &message)
{
    if (message.find("no lyrics") != std::string::npos)
        return {"no lyrics", message};
    if (message.find("no Title") != std::string::npos)
        return {"no title", message};
    return {"unusable song file", message};
}

bool has_extension(const fs::path &path, const char *extension)
{
    std::string found = path.extension().string();
    std::transform(found.begin(), found.end(), found.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return found == extension;
}

class importer {
  public:
    importer(catalogue &target, bool strict, import_report &report)
        : target_(target), strict_(strict), report_(report)
    {
    }

    void source(const std::string &name)
    {
        std::error_code error;
        fs::file_status status = fs::status(name, error);
        if (error || !fs::exists(status))
            throw std::runtime_error(name + ": no such file or folder");
        if (fs::is_directory(status))
            folder(name);
        else
            file(name);
    }

    std::size_t stored() const { return ledger_.size() + distinct_songs_; }
    // Rows kept for the API only: every row recorded but the listed ones.
    std::size_t kept_for_api() { return ledger_.version_count() - ledger_.size(); }

  private:
    // Depth first in name order, with a stack of its own rather than
    // recursion, so no depth of folders can exhaust the call stack.
    void folder(const fs::path &top)
    {
        std::vector<fs::path> pending = {top};
        while (!pending.empty()) {
            fs::path path = std::move(pending.back());
            pending.pop_back();
            std::error_code error;
            fs::file_status status = fs::status(path, error);
            if (error) {
                report_.read();
                fail(path, {"unreadable", "a link to nothing"});
            } else if (fs::is_regular_file(status)) {
                file(path);
            } else if (fs::is_directory(status)) {
                std::vector<fs::path> entries = folder_entries(path);
                pending.insert(pending.end(), entries.rbegin(), entries.rend());
            }
        }
    }

    // The entries of a folder in name order; none when it was reached before
    // (through a link) or cannot be read.
    std::vector<fs::path> folder_entries(const fs::path &path)
    {
        std::vector<fs::path> entries;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0 || !visited_.emplace(info.st_dev, info.st_ino).second)
            return entries;
        std::error_code error;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            entries.push_back(it->path());
        if (error) {
            report_.read();
            fail(path, {"unreadable", "cannot read the folder: " + error.message()});
            entries.clear();
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // One file, its kind told by its content and its name: a dump (an SQLite
    // file), an audio file, an LRC file, a song file or a sidecar (.txt).
    void file(const fs::path &path)
    {
        bool text_name = has_extension(path, ".txt");
        if (strict_ && !text_name)
            return; // the bundled folder's rule: its song files are the .txt files
        if (!strict_ && looks_like_sqlite(path.string()))
            return dump(path);
        // A side file is read with its audio file, not as an item of its own.
        bool side_name = text_name || has_extension(path, ".lrc");
        if (!strict_ && side_name && !beside_.find(path.string()).empty() && !is_song_file(path))
            return;
        report_.read();
        try {
            if (!strict_ && is_audio_file_name(path.string()))
                return store(path.string(), source_kind::with_music,
                             read_audio_song(path.string()));
            if (!strict_ && has_extension(path, ".lrc"))
                return store(path.string(), source_kind::with_music,
                             read_lrc_file(path.string()));
            if (!text_name)
                throw source_refusal{"not a lyrics file", "not a song, LRC, audio or dump file"};
            song_file(path);
        } catch (const source_refusal &reason) {
            fail(path, reason);
        }
    }

    // Whether a .txt file starts like one of our own song files.
    static bool is_song_file(const fs::path &path)
    {
        if (!has_extension(path, ".txt"))
            return false;
        char start[16] = {};
        std::ifstream in(path, std::ios::binary);
        in.read(start, sizeof start);
        return looks_like_song_file(std::string_view(start, static_cast<std::size_t>(in.gcount())));
    }

    void song_file(const fs::path &path)
    {
        std::string bytes = read_small_file(path.string(), max_song_file_bytes);
        if (!strict_ && !looks_like_song_file(bytes))
            throw source_refusal{"not a song file", "no Artist:, Album:, Title: lines"};
        song parsed;
        try {
            parsed = parse_song_text(bytes);
        } catch (const std::runtime_error &failure) {
            throw song_file_refusal(failure.what());
        }
        found_song found;
        found.artist = parsed.entry.artist;
        found.album = parsed.entry.album;
        found.title = parsed.entry.title;
        found.lyrics = std::move(parsed.lyrics);
        store(path.string(), source_kind::own_file, std::move(found));
    }

    // A dump that cannot be opened, or fails midway, is reported like any
    // item that cannot be used; what it gave before a failure stays stored.
    void dump(const fs::path &path)
    {
        report_.read();
        std::optional<lrclib_dump> tracks;
        try {
            tracks.emplace(path.string());
        } catch (const std::runtime_error &failure) {
            return fail(path, {"not an LRCLIB dump", failure.what()});
        }
        std::size_t counted = 1; // the file itself stands for its first track
        try {
            dump_song track;
            while (tracks->next(track)) {
                report_.read(tracks->counts().tracks - std::min(counted, tracks->counts().tracks));
                counted = std::max(counted, tracks->counts().tracks);
                std::string item = path.string() + " track " + std::to_string(track.track_id);
                bool listed = track.listed;
                found_song found{std::move(track.artist), std::move(track.album),
                                 std::move(track.title),  std::move(track.lyrics),
                                 std::move(track.synced), track.duration_ms,
                                 track.instrumental,      track.track_id};
                try {
                    if (listed)
                        store(item, source_kind::dump, std::move(found));
                    else // counted by the dump as a duplicate or an instrumental
                        keep_for_api(source_kind::dump, as_song(std::move(found)));
                } catch (const source_refusal &reason) {
                    report_.skipped(reason.reason, item + " (" + reason.detail + ")");
                }
            }
        } catch (const std::runtime_error &failure) {
            fail(path, {"unreadable", failure.what()});
        }
        const dump_counts &counts = tracks->counts();
        report_.read(counts.tracks - std::min(counted, counts.tracks));
        report_.skipped("instrumental", "", counts.instrumental);
        report_.skipped("no lyrics", "", counts.no_lyrics);
        report_.skipped("no title", "", counts.no_title);
        report_.skipped("too large", "", counts.too_long);
        report_.skipped("duplicate", "", counts.duplicates);
    }

    // A found song as the catalogue stores it: no key and no id yet.
    static song as_song(found_song found)
    {
        song s;
        s.entry = {std::string(), std::move(found.artist), std::move(found.album),
                   std::move(found.title)};
        s.lyrics = std::move(found.lyrics);
        s.synced = std::move(found.synced);
        s.duration_ms = found.duration_ms;
        s.instrumental = found.instrumental;
        s.id = found.track_id; // the id wanted; choose_id decides
        return s;
    }

    // Stores a song unless this import holds a copy that is preferred to it
    // (a more trusted kind of source, or the same kind with longer lyrics);
    // a copy not listed is still kept for the API when no copy of its
    // duration is (keep_for_api).
    void store(const std::string &item, source_kind kind, found_song found)
    {
        song s = as_song(std::move(found));
        std::string identity = song_identity(s.entry.artist, s.entry.album, s.entry.title);
        std::string strict = strict_identity(s.entry.artist, s.entry.album, s.entry.title);
        std::optional<import_ledger::entry> held = ledger_.find(identity);
        // Two song files that differ only where the strict keys see it (an
        // accent, say) are two songs, as their author wrote them.
        bool distinct = held && kind == source_kind::own_file &&
                        held->kind == source_kind::own_file && held->strict != strict;
        if (held && !distinct) {
            if (strict_)
                throw std::runtime_error(item + ": same artist, album and title as " + held->item);
            if (!import_ledger::replaces(kind, s.lyrics.size(), *held)) {
                keep_for_api(kind, std::move(s));
                throw source_refusal{"duplicate", "a copy of " + held->item + " is kept"};
            }
            report_.skipped("duplicate", held->item + " (replaced by " + item + ")");
            s.entry.key = held->key; // the song keeps the key it was stored with
        } else if (key_for(s, identity) && kind == source_kind::dump) {
            // The catalogue does not say where its songs came from; a dump
            // is the least trusted source, so it never replaces one of them.
            keep_for_api(kind, std::move(s));
            throw source_refusal{"already in the catalogue",
                                 "the copy of an earlier import is kept"};
        }
        s.id = choose_id(s, identity, strict);
        target_.store(s);
        if (distinct) {
            ++distinct_songs_;
        } else {
            take_recording(identity, s, kind);
            ledger_.record(identity,
                           {kind, s.lyrics.size(), s.entry.key, item, strict, s.id, s.duration_ms},
                           !held);
        }
        report_.stored(held && !distinct);
    }

    // Gives s the key for its identity (resolve_song_key); true when that key
    // holds this song already, from an earlier import.
    bool key_for(song &s, const std::string &identity)
    {
        // The resolver stops at the key that is free or holds this song.
        bool in_catalogue = false;
        s.entry.key = resolve_song_key(song_key(s.entry.artist, s.entry.album, s.entry.title),
                                       identity, [&](const std::string &key) {
                                           std::optional<song> at = target_.find(key);
                                           if (!at)
                                               return std::optional<std::string>();
                                           std::string held_identity = song_identity(
                                               at->entry.artist, at->entry.album, at->entry.title);
                                           in_catalogue = held_identity == identity;
                                           return std::optional<std::string>(held_identity);
                                       });
        return in_catalogue;
    }

    // The API's id for s: the wanted one (a dump's track id) when it is free
    // or holds this same song of the same duration, else the first such
    // song_api_id. The strict names decide "same", so two song files kept
    // apart get an id each.
    std::int64_t choose_id(const song &s, const std::string &identity, const std::string &strict)
    {
        auto usable = [&](std::int64_t id) {
            std::optional<song> held = target_.stored_at(id);
            return !held || (strict_identity(held->entry.artist, held->entry.album,
                                             held->entry.title) == strict &&
                             same_recording(held->duration_ms, s.duration_ms));
        };
        if (s.id > 0 && usable(s.id))
            return s.id;
        for (unsigned attempt = 0; attempt < max_id_attempts; ++attempt) {
            std::int64_t id = song_api_id(identity, s.duration_ms, attempt);
            if (usable(id))
                return id;
        }
        throw std::runtime_error("no free id for " + s.entry.title + " after " +
                                 std::to_string(max_id_attempts) + " attempts");
    }

    // The rows this import stored for the song that are of s's recording
    // make way for s, which is recorded in their place.
    void take_recording(const std::string &identity, const song &s, source_kind kind)
    {
        for (const import_ledger::version &v : ledger_.versions(identity))
            if (v.id != s.id && same_recording(v.duration_ms, s.duration_ms)) {
                target_.remove(v.id);
                ledger_.drop_version(v.id);
            }
        ledger_.add_version(identity, {s.id, s.duration_ms, kind, s.lyrics.size()});
    }

    // Keeps a copy that no search lists (another duration of a song, an
    // instrumental, a copy refused above) for the API, unless a copy of its
    // recording that is preferred to it is kept already (the listed one
    // among them), or an earlier import lists this same recording.
    void keep_for_api(source_kind kind, song s)
    {
        std::string identity = song_identity(s.entry.artist, s.entry.album, s.entry.title);
        std::string strict = strict_identity(s.entry.artist, s.entry.album, s.entry.title);
        for (const import_ledger::version &v : ledger_.versions(identity))
            if (same_recording(v.duration_ms, s.duration_ms) &&
                !import_ledger::replaces(kind, s.lyrics.size(), {v.kind, v.length, {}, {}, {}}))
                return;
        s.entry.key.clear();
        s.id = choose_id(s, identity, strict);
        std::optional<song> held = target_.stored_at(s.id);
        if (held && !held->entry.key.empty())
            return;
        target_.store(s);
        take_recording(identity, s, kind);
    }

    void fail(const fs::path &path, const source_refusal &reason)
    {
        if (strict_)
            throw std::runtime_error(path.string() + ": " + reason.detail);
        report_.skipped(reason.reason, path.string() + " (" + reason.detail + ")");
    }

    catalogue &target_;
    bool strict_;
    import_report &report_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    import_ledger ledger_;
    std::size_t distinct_songs_ = 0; // stored beside a song of the same identity
    audio_beside beside_;
};

} // namespace

void import_sources(catalogue &target, const std::vector<std::string> &sources, bool strict,
                    import_report &report)
{
    importer run(target, strict, report);
    target.begin();
    try {
        for (const std::string &source : sources)
            run.source(source);
        if (run.stored() == 0)
            throw std::runtime_error("no songs found in the sources given");
        report.kept_for_api(run.kept_for_api());
        target.commit();
    } catch (...) {
        target.rollback();
        throw;
    }
}

} // namespace lyricsd
