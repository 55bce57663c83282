// The embedding sequence: checks of the file, a locked copy beside it with
// room reserved for the tags' growth, TagLib on the copy, the read-back
// checks (lyrics, audio properties, the audio bytes of FLAC and MP3), the
// copy synced, the file checked unchanged, then the one rename.
#include "lyrics_embed.h"

#include "audio_region.h"
#include "safe_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr size_t copy_block = 1 << 20;
// Room reserved beyond the copy's end for the tags' growth, on top of twice
// the lyrics (UTF-16 in ID3v2.3): TagLib's padding and rewritten headers.
constexpr long long reserved_growth = 256 * 1024;

const char changed_meanwhile[] = "changed while being written; left as it is";

struct embed_run {
    const embed_request *request = nullptr;
    embed_format format = embed_none;
    int original = -1;
    struct stat original_info = {};
    audio_facts before;
    int id3v2_version = 0;
    temp_file copy;
};

bool same_file_state(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether the folder of path has (next to) no room left, to word a failed
// write whose own error TagLib does not report.
bool folder_is_full(const std::string &path)
{
    struct statvfs space;
    if (statvfs(folder_of(path).c_str(), &space) != 0)
        return false;
    const unsigned long long blocks = geteuid() == 0 ? space.f_bfree : space.f_bavail;
    return blocks * space.f_frsize < 64 * 1024;
}

write_outcome open_original(embed_run *run, std::string *reason)
{
    const std::string &path = run->request->audio;
    if ((run->format = embed_format_of(path, reason)) == embed_none)
        return write_left;
    struct stat link_info;
    if (lstat(path.c_str(), &link_info) != 0) {
        *reason = "cannot be read (" + failure_reason(errno) + ")";
        return write_failed;
    }
    if (!(*reason = replace_refusal(link_info)).empty() ||
        !(*reason = unwritable_reason(link_info)).empty())
        return write_left;
    run->original = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (run->original < 0 || fstat(run->original, &run->original_info) != 0) {
        *reason = "cannot be read (" + failure_reason(errno) + ")";
        return write_failed;
    }
    if (!same_file_state(link_info, run->original_info)) {
        *reason = changed_meanwhile;
        return write_left;
    }
    if (!read_audio_facts(run->original, run->format, &run->before, reason))
        return write_left;
    if (run->before.holds_lyrics && !run->request->force) {
        *reason = "its tags hold lyrics already (--force replaces them)";
        return write_left;
    }
    // A tag of ID3v2.2 (or none) becomes ID3v2.4; 2.3 and 2.4 keep theirs.
    run->id3v2_version = run->before.id3v2_version == 3 ? 3 : 4;
    return write_done;
}

bool copy_bytes(int from, int to, long long size, std::string *reason)
{
    static char block[copy_block];
    for (long long at = 0; at < size;) {
        if (stop_signal()) {
            *reason = "interrupted";
            return false;
        }
        ssize_t got = pread(from, block, sizeof block, (off_t)at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *reason = got < 0 ? "cannot be read (" + failure_reason(errno) + ")"
                              : std::string(changed_meanwhile);
            return false;
        }
        if (!write_all_at(to, block, (size_t)got, (off_t)at, reason))
            return false;
        at += got;
    }
    return true;
}

// The copy keeps the file's owner (where this user may give it) and its
// permission bits.
write_outcome make_copy(embed_run *run, std::string *reason)
{
    if (!make_temp_beside(run->request->audio, embed_copy_marker, &run->copy, reason))
        return reason->find("not writable") != std::string::npos ? write_left : write_failed;
    const long long size = run->original_info.st_size;
    const long long growth = reserved_growth + 2 * (long long)run->request->lyrics.text.size() +
                             2 * (long long)run->request->lyrics.lines.size() * 64;
    // Reserved without changing the size, so TagLib's writes (whose errors
    // it does not report) find the room; a file system without fallocate
    // relies on the read-back checks alone.
    if (fallocate(run->copy.fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)(size + growth)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        *reason = failure_reason(errno);
        return write_failed;
    }
    if (!copy_bytes(run->original, run->copy.fd, size, reason))
        return stop_signal() ? write_interrupted : write_failed;
    if (fchown(run->copy.fd, run->original_info.st_uid, run->original_info.st_gid) != 0 &&
        fchown(run->copy.fd, (uid_t)-1, run->original_info.st_gid) != 0) {
        // Not this user's to give: the copy stays this user's and group's.
    }
    if (fchmod(run->copy.fd, run->original_info.st_mode & 07777) != 0) {
        *reason = failure_reason(errno);
        return write_failed;
    }
    return write_done;
}

std::string facts_mismatch(const audio_facts &before, const audio_facts &after, embed_format format)
{
    // TagLib counts an Ogg stream's bitrate from the file's length, which
    // holds the comment's page headers: those grow with the lyrics.
    const int bitrate_slack = format == embed_vorbis || format == embed_opus ? 1 : 0;
    if (before.length_ms != after.length_ms || before.sample_rate != after.sample_rate ||
        before.channels != after.channels ||
        std::abs(before.bitrate - after.bitrate) > bitrate_slack)
        return "the audio properties differ";
    return std::string();
}

std::string copy_mismatch(const embed_run &run)
{
    audio_facts after;
    std::string problem;
    if (!read_audio_facts(run.copy.fd, run.format, &after, &problem))
        return problem;
    problem = facts_mismatch(run.before, after, run.format);
    if (problem.empty())
        problem = lyrics_mismatch(run.copy.fd, run.format, run.request->lyrics, run.id3v2_version);
    long long original_start = run.before.audio_start, copy_start = after.audio_start;
    if (problem.empty() && run.format == embed_flac &&
        !(flac_audio_start(run.original, &original_start) &&
          flac_audio_start(run.copy.fd, &copy_start)))
        problem = "its FLAC layout cannot be followed";
    if (problem.empty() && (run.format == embed_flac || run.format == embed_mp3))
        problem = audio_bytes_mismatch(run.original, original_start, run.copy.fd, copy_start);
    return problem;
}

write_outcome tag_copy(embed_run *run, std::string *reason)
{
    if (!write_lyrics_tags(run->copy.fd, run->format, run->request->lyrics, run->id3v2_version,
                           reason)) {
        if (folder_is_full(run->copy.path))
            *reason = "the disk is full";
        return write_failed;
    }
    // The room reserved beyond the end is given back.
    struct stat info;
    if (fstat(run->copy.fd, &info) != 0 || ftruncate(run->copy.fd, info.st_size) != 0) {
        *reason = failure_reason(errno);
        return write_failed;
    }
    std::string mismatch = copy_mismatch(*run);
    if (!mismatch.empty()) {
        // TagLib does not report a failed write: a full disk shows here.
        *reason = folder_is_full(run->copy.path)
                      ? "the disk is full"
                      : "its tagged copy did not read back as written (" + mismatch + ")";
        return write_failed;
    }
    if (fsync(run->copy.fd) != 0) {
        *reason = failure_reason(errno);
        return write_failed;
    }
    return write_done;
}

write_outcome replace_original(embed_run *run, std::string *reason)
{
    if (stop_signal()) {
        *reason = "interrupted";
        return write_interrupted;
    }
    struct stat now, held, copy_info;
    if (lstat(run->request->audio.c_str(), &now) != 0 || fstat(run->original, &held) != 0 ||
        !same_file_state(now, run->original_info) || !same_file_state(held, run->original_info) ||
        now.st_nlink != 1) {
        *reason = changed_meanwhile;
        return write_left;
    }
    if (fstat(run->copy.fd, &copy_info) != 0 || copy_info.st_nlink == 0) {
        *reason = "its tagged copy was removed by another run";
        return write_failed;
    }
    if (rename(run->copy.path.c_str(), run->request->audio.c_str()) != 0) {
        *reason = failure_reason(errno);
        return write_failed;
    }
    close_temp(&run->copy);
    sync_folder_of(run->request->audio);
    return write_done;
}

} // namespace

write_outcome embed_lyrics(const embed_request &request, std::string *reason)
{
    reason->clear();
    embed_run run;
    run.request = &request;
    write_outcome outcome = open_original(&run, reason);
    if (outcome == write_done)
        outcome = make_copy(&run, reason);
    if (outcome == write_done)
        outcome = tag_copy(&run, reason);
    if (outcome == write_done)
        outcome = replace_original(&run, reason);
    discard_temp(&run.copy);
    if (run.original >= 0)
        close(run.original);
    if (outcome == write_done)
        reason->clear();
    return outcome;
}
