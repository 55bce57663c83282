// Imports the songs of the command line's sources. Each file (and each track
// of a dump) is one item of the report; the walk is in name order so two
// runs over the same sources store the same songs under the same keys.
#include "import/import_sources.h"

#include "import/file_state.h"
#include "import/import.h"
#include "import/import_ledger.h"
#include "import/lrclib_dump.h"
#include "import/music_sources.h"
#include "import/song_identity.h"
#include "tag_reader.h"

#include "fnv1a.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>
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

// A hash of everything a stored song holds (never 0), to tell a song stored
// again unchanged from one whose row changes. FNV-1a, 64 bits, each field
// after its length so that no two songs' fields run together alike.
std::int64_t song_fingerprint(const song &s)
{
    codec::fnv1a hash;
    auto mix = [&](std::string_view bytes) {
        hash.add(std::to_string(bytes.size()) + ":");
        hash.add(bytes);
    };
    for (const std::string *field :
         {&s.entry.key, &s.entry.artist, &s.entry.album, &s.entry.title, &s.lyrics, &s.synced})
        mix(*field);
    mix(std::to_string(s.duration_ms) + (s.instrumental ? "i" : "") + "#" + std::to_string(s.id));
    auto value = static_cast<std::int64_t>(hash.hash >> 1);
    return value == 0 ? 1 : value;
}

// Whether a failed look at a path found a link to nothing (or a loop of
// links), which is no file to read, rather than one the system refused.
bool is_broken_link(const std::error_code &error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::too_many_symbolic_link_levels;
}

bool has_extension(const fs::path &path, const char *extension)
{
    std::string found = path.extension().string();
    std::transform(found.begin(), found.end(), found.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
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
        if (fs::is_directory(status)) {
            folder(name);
        } else if (fs::is_regular_file(status)) {
            file(name, true);
        } else { // a FIFO or a device: opening it could wait for ever
            report_.read();
            fail(name, {"not a lyrics file", "not a regular file"});
        }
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
            if (error && is_broken_link(error)) {
                report_.read();
                fail(path, {"broken link", "a link to nothing"});
            } else if (error) {
                not_read({path.string(), error.message(), "file", 0, 0, 0, std::nullopt});
            } else if (fs::is_regular_file(status)) {
                file(path, false);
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
            not_read({path.string(), "cannot read the folder: " + error.message(), "file", 0, 0, 0,
                      std::nullopt});
            entries.clear();
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // One file, its kind told by its content and its name: a dump (an SQLite
    // file), an audio file, an LRC file, a song file or a sidecar (.txt).
    // named: given on the command line, so read whatever its kind under
    // strict too. A file that could not be read is no item read.
    void file(const fs::path &path, bool named)
    {
        bool text_name = has_extension(path, ".txt");
        bool all_kinds = !strict_ || named;
        if (!all_kinds && !text_name)
            return; // the bundled folder's rule: its song files are the .txt files
        found_song found;
        source_kind kind = source_kind::with_music;
        try {
            if (all_kinds && is_sqlite_file(path))
                return dump(path);
            // A side file is read with its audio file, not as an item of its own.
            bool side_name = text_name || has_extension(path, ".lrc");
            if (!strict_ && side_name && !beside_.find(path.string()).empty() &&
                !is_song_file(path))
                return;
            kind = read_item(path, all_kinds, text_name, found);
        } catch (const source_refusal &reason) {
            if (reason.failure == source_refusal::read_failure::none)
                report_.read();
            return fail(path, reason);
        }
        report_.read();
        try {
            store(path.string(), kind, std::move(found));
        } catch (const source_refusal &reason) {
            fail(path, reason);
        }
    }

    // Whether the file starts like an SQLite file; a file that cannot be
    // opened, which could be anything, throws a refusal: not read.
    static bool is_sqlite_file(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw source_refusal{"not read whole", std::strerror(errno),
                                 source_refusal::read_failure::unreadable};
        return looks_like_sqlite(path.string());
    }

    // The song of an audio, LRC or song file into found; returns its kind.
    // Throws source_refusal.
    source_kind read_item(const fs::path &path, bool all_kinds, bool text_name, found_song &found)
    {
        if (all_kinds && is_audio_file_name(path.string()))
            found = read_audio_song(path.string());
        else if (all_kinds && has_extension(path, ".lrc"))
            found = read_lrc_file(path.string());
        else if (!text_name)
            throw source_refusal{"not a lyrics file", "not a song, LRC, audio or dump file"};
        else
            return read_song_file(path, found);
        return source_kind::with_music;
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

    // One of our own song files into found; returns its kind.
    source_kind read_song_file(const fs::path &path, found_song &found) const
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
        found.artist = parsed.entry.artist;
        found.album = parsed.entry.album;
        found.title = parsed.entry.title;
        found.lyrics = std::move(parsed.lyrics);
        return source_kind::own_file;
    }

    // Where a source began, so that what it gave can be undone.
    struct source_mark {
        import_report report;
        std::size_t distinct_songs;
    };

    source_mark mark_source()
    {
        target_.savepoint();
        ledger_.savepoint();
        return {report_, distinct_songs_};
    }

    void keep_source()
    {
        target_.release_savepoint();
        ledger_.release_savepoint();
    }

    void undo_source(const source_mark &mark)
    {
        target_.rollback_to_savepoint();
        ledger_.rollback_to_savepoint();
        report_ = mark.report;
        distinct_songs_ = mark.distinct_songs;
    }

    // A dump, stored as it is read. When the file changed meanwhile, what it
    // gave is undone and it is read once more (read_unchanged); a dump that
    // changes again is named and gives nothing. One that fails midway keeps
    // what it gave.
    void dump(const fs::path &path)
    {
        std::string name = path.string();
        dump_counts counts;
        std::string failure;
        std::optional<source_mark> mark;
        bool unchanged = read_unchanged(name, [&] {
            if (mark)
                undo_source(*mark);
            mark = mark_source();
            failure = read_dump(path, counts);
            return true;
        });
        if (!unchanged) {
            undo_source(*mark);
            std::optional<std::size_t> lost = failure.empty() ? 0 : lost_tracks(counts);
            return not_read(
                {name, changed_while_read, "track", counts.tracks, 0, counts.tracks, lost});
        }
        keep_source();
        if (!failure.empty())
            not_read({name, failure, "track", counts.tracks, stored_here_, 0, lost_tracks(counts)});
    }

    static std::optional<std::size_t> lost_tracks(const dump_counts &counts)
    {
        return counts.lost_known ? std::optional<std::size_t>(counts.lost) : std::nullopt;
    }

    // One read of a dump: its tracks stored, its reasons counted, its counts
    // into counts. Returns SQLite's words when it could not be read whole.
    std::string read_dump(const fs::path &path, dump_counts &counts)
    {
        stored_here_ = 0;
        std::optional<lrclib_dump> tracks;
        try {
            tracks.emplace(path.string());
        } catch (const dump_error &error) {
            counts = dump_counts();
            counts.lost_known = false;
            if (!error.not_a_dump)
                return error.what();
            report_.read();
            fail(path, {"not an LRCLIB dump", error.what()});
            return {};
        }
        std::size_t counted = 0;
        dump_song track;
        while (tracks->next(track)) {
            report_.read(tracks->counts().tracks - counted);
            counted = tracks->counts().tracks;
            store_track(path, std::move(track));
        }
        counts = tracks->counts();
        report_.read(counts.tracks - counted);
        report_.skipped("instrumental", "", counts.instrumental);
        report_.skipped("no lyrics", "", counts.no_lyrics);
        report_.skipped("no title", "", counts.no_title);
        report_.skipped("too large", "", counts.too_long);
        report_.skipped("duplicate", "", counts.duplicates);
        report_.skipped("bad row", "", counts.bad_rows);
        return tracks->failure();
    }

    void store_track(const fs::path &path, dump_song track)
    {
        std::string item = path.string() + " track " + std::to_string(track.track_id);
        bool listed = track.listed;
        found_song found{std::move(track.artist), std::move(track.album),  std::move(track.title),
                         std::move(track.lyrics), std::move(track.synced), track.duration_ms,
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
    // duration is (keep_for_api). Counts it by how it compares with what its
    // key held before the import (song_change).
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
        std::int64_t earlier = 0; // song_fingerprint of what the key held before, 0: nothing
        if (held && !distinct) {
            if (strict_)
                throw std::runtime_error(item + ": same artist, album and title as " + held->item);
            if (!import_ledger::replaces(kind, s.lyrics.size(), *held)) {
                keep_for_api(kind, std::move(s));
                throw source_refusal{"duplicate", "a copy of " + held->item + " is kept"};
            }
            report_.skipped("duplicate", held->item + " (replaced by " + item + ")");
            s.entry.key = held->key; // the song keeps the key it was stored with
            earlier = held->earlier;
        } else {
            earlier = key_for(s, identity, strict, kind);
        }
        s.id = choose_id(s, identity, strict);
        song_change change = earlier == 0                     ? song_change::added
                             : song_fingerprint(s) == earlier ? song_change::unchanged
                                                              : song_change::replaced;
        // The first copy of a song that its row holds already need not be
        // written again; a later copy may be putting the row back as it was.
        if (change != song_change::unchanged || (held && !distinct))
            target_.store(s);
        ++stored_here_;
        if (distinct) {
            ++distinct_songs_;
            return report_.stored(change);
        }
        take_recording(identity, s, kind);
        ledger_.record(identity,
                       {kind, s.lyrics.size(), s.entry.key, item, strict, s.id, s.duration_ms,
                        earlier, static_cast<int>(change)},
                       !held);
        if (held)
            report_.took_place(static_cast<song_change>(held->change), change);
        else
            report_.stored(change);
    }

    // Gives s the key for its identity (resolve_song_key); returns the
    // song_fingerprint of the row that key holds when that is this song, from
    // an earlier import, else 0. The catalogue does not say where its songs
    // came from; a dump is the least trusted source, so a dump's copy that
    // differs from that row throws source_refusal, kept for the API only.
    std::int64_t key_for(song &s, const std::string &identity, const std::string &strict,
                         source_kind kind)
    {
        // The resolver stops at the key that is free or holds this song.
        std::optional<std::int64_t> held_id;
        s.entry.key = resolve_song_key(song_key(s.entry.artist, s.entry.album, s.entry.title),
                                       identity, [&](const std::string &key) {
                                           held_id.reset();
                                           std::optional<song> at = target_.find(key);
                                           if (!at)
                                               return std::optional<std::string>();
                                           std::string held_identity = song_identity(
                                               at->entry.artist, at->entry.album, at->entry.title);
                                           if (held_identity == identity)
                                               held_id = at->id;
                                           return std::optional<std::string>(held_identity);
                                       });
        std::optional<song> earlier = held_id ? target_.api_song(*held_id) : std::nullopt;
        if (!earlier)
            return 0;
        std::int64_t fingerprint = song_fingerprint(*earlier);
        if (kind == source_kind::dump) {
            s.id = choose_id(s, identity, strict);
            if (song_fingerprint(s) != fingerprint) {
                keep_for_api(kind, std::move(s));
                throw source_refusal{"already in the catalogue",
                                     "the copy of an earlier import is kept"};
            }
        }
        return fingerprint;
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

    // Names a source that could not be read whole; under strict, that ends
    // the import, and what the source gave is not stored after all.
    void not_read(unread_source source)
    {
        if (strict_)
            source.stored = 0;
        report_.not_read_whole(source);
        if (strict_)
            throw source_not_read(source.name + ": " + source.reason);
    }

    // An item that gave no song: counted by its reason, or named as not read.
    void fail(const fs::path &path, const source_refusal &reason)
    {
        using failure = source_refusal::read_failure;
        if (reason.failure == failure::unreadable)
            return not_read({path.string(), reason.detail, "file", 0, 0, 0, 1});
        if (reason.failure == failure::changed)
            return not_read({path.string(), reason.detail, "file", 1, 0, 1, 0});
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
    std::size_t stored_here_ = 0;    // songs stored from the dump being read
    audio_beside beside_;
};

} // namespace

bool import_sources(catalogue &target, const std::vector<std::string> &sources, bool strict,
                    import_report &report)
{
    importer run(target, strict, report);
    target.begin();
    try {
        for (const std::string &source : sources)
            run.source(source);
        if (run.stored() == 0) {
            if (report.not_read() == 0)
                throw std::runtime_error("no songs found in the sources given");
            target.rollback();
            return false;
        }
        report.kept_for_api(run.kept_for_api());
        target.commit();
        return true;
    } catch (...) {
        target.rollback();
        throw;
    }
}

} // namespace lyricsd
