// Imports the songs of the command line's sources. Each file is one item of
// the report; the walk is in name order so two runs over the same folders
// store the same songs under the same keys.
#include "import_sources.h"

#include "import.h"
#include "song_identity.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <sys/stat.h>

namespace lyricsd {

namespace {

namespace fs = std::filesystem;

// Why a file gave no song, as the summary counts it.
struct skip {
    std::string reason;
    std::string detail;
};

// The file's bytes, sized by the file rather than by the limit, since an
// import reads a million of them.
std::string read_bounded(const fs::path &path)
{
    std::error_code error;
    std::uintmax_t size = fs::file_size(path, error);
    if (error)
        throw skip{"unreadable", error.message()};
    if (size > max_song_file_bytes)
        throw skip{"too large", "larger than " + std::to_string(max_song_file_bytes) + " bytes"};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw skip{"unreadable", "cannot open"};
    // One byte more than the size, so a file that grew since is noticed.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad())
        throw skip{"unreadable", "cannot read"};
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_song_file_bytes)
        throw skip{"too large", "larger than " + std::to_string(max_song_file_bytes) + " bytes"};
    return bytes;
}

// The reason for a song file parse_song_text refused.
skip song_file_refusal(const std::string &message)
{
    if (message.find("no lyrics") != std::string::npos)
        return {"no lyrics", message};
    if (message.find("no Title") != std::string::npos)
        return {"no title", message};
    return {"unusable song file", message};
}

// A file whose first line is one of the song file's header lines.
bool starts_like_song_file(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    constexpr std::string_view headers[] = {"Artist:", "Album:", "Title:"};
    return std::any_of(std::begin(headers), std::end(headers), [&](std::string_view header) {
        return bytes.substr(0, header.size()) == header;
    });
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

    std::size_t stored() const { return stored_; }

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
            fail(path, {"unreadable", "cannot read the folder: " + error.message()});
            entries.clear();
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    void file(const fs::path &path)
    {
        bool song_file_name = path.extension() == ".txt";
        if (strict_ && !song_file_name)
            return; // the bundled folder's rule: its song files are the .txt files
        report_.read();
        try {
            if (!song_file_name)
                throw skip{"not a lyrics file", "not a .txt song file"};
            std::string bytes = read_bounded(path);
            if (!strict_ && !starts_like_song_file(bytes))
                throw skip{"not a song file", "no Artist:, Album:, Title: lines"};
            song parsed;
            try {
                parsed = parse_song_text(bytes);
            } catch (const std::runtime_error &failure) {
                throw song_file_refusal(failure.what());
            }
            store(path, std::move(parsed));
        } catch (const skip &reason) {
            fail(path, reason);
        }
    }

    void store(const fs::path &path, song s)
    {
        std::string identity = song_identity(s.entry.artist, s.entry.album, s.entry.title);
        std::string strict = strict_identity(s.entry.artist, s.entry.album, s.entry.title);
        auto previous = seen_.find(identity);
        // Two song files that differ only where the strict keys see it (an
        // accent, say) are two songs, as their author wrote them.
        bool replacing = previous != seen_.end() && previous->second.strict == strict;
        if (replacing) {
            // A second file of one song: the longer lyrics stay, under the
            // key the first was stored with.
            if (strict_)
                throw std::runtime_error(path.string() + ": same artist, album and title as " +
                                         previous->second.file);
            std::optional<song> held = target_.find(previous->second.key);
            if (held && held->lyrics.size() >= s.lyrics.size())
                throw skip{"duplicate", "a copy of " + previous->second.file};
            report_.skipped("duplicate", previous->second.file + " (a shorter copy of " +
                                             path.string() + ")");
            s.entry.key = previous->second.key;
            previous->second.file = path.string();
        } else {
            s.entry.key = resolve_song_key(s.entry.key, identity, [&](const std::string &key) {
                std::optional<song> held = target_.find(key);
                return held ? std::optional<std::string>(song_identity(
                                  held->entry.artist, held->entry.album, held->entry.title))
                            : std::nullopt;
            });
            seen_.emplace(identity, stored_file{path.string(), s.entry.key, strict});
        }
        target_.store(s);
        if (!replacing)
            ++stored_;
        report_.stored(replacing);
    }

    void fail(const fs::path &path, const skip &reason)
    {
        if (strict_)
            throw std::runtime_error(path.string() + ": " + reason.detail);
        report_.skipped(reason.reason, path.string() + " (" + reason.detail + ")");
    }

    catalogue &target_;
    bool strict_;
    import_report &report_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    struct stored_file {
        std::string file;
        std::string key;
        std::string strict; // strict_identity
    };
    // identity -> where this import stored it from, and under which key
    std::unordered_map<std::string, stored_file> seen_;
    std::size_t stored_ = 0;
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
        target.commit();
    } catch (...) {
        target.rollback();
        throw;
    }
}

} // namespace lyricsd
