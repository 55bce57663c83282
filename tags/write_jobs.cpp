// The JOBS reader and one job's run: its input files read and checked, the
// sidecars (or the earlier job's they are shared with), then the embedding,
// with the rules that tie the two: only a sidecar that existed before the
// run stops the embedding, unless --force.
#include "write_jobs.h"

#include "sidecars.h"
#include "utf8.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace {

// Empty fields are kept, so "a\t\tb" gives "a", "" and "b", and an empty line gives one empty
// field. That is what lets parse_jobs count the fields of a line whose last two are empty. The
// views point into the caller's bytes and hold only as long as those do.
std::vector<std::string_view> split(std::string_view line, char separator)
{
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        size_t end = line.find(separator, start);
        // A count of npos makes substr take the rest of the line, which is the last field.
        fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

// The lines of bytes, each ended by LF; false with *error for bytes after
// the last LF.
bool split_lines(const std::string &bytes, std::vector<std::string_view> *lines, std::string *error)
{
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) {
            *error = "line " + std::to_string(lines->size() + 1) + ": does not end in a line end";
            return false;
        }
        lines->push_back(std::string_view(bytes).substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// A whole file, or false with *problem naming it by its role.
bool read_whole(const std::string &path, const char *role, std::string *bytes, std::string *problem)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    // The check is made on the open descriptor, so it describes the very file that is read below.
    // Directories, pipes and devices are refused here.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *problem = std::string(role) + " cannot be read (" +
                   (fd < 0 ? strerror(errno) : "not a regular file") + ")";
        if (fd >= 0)
            close(fd);
        return false;
    }
    bytes->clear();
    char block[65536];
    ssize_t got = 0;
    // A read interrupted by a signal is retried; the loop ends only at end of file (0) or on
    // another error (-1).
    while ((got = read(fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            bytes->append(block, (size_t)got);
    // Saved before close, which may itself change errno.
    const int error = errno;
    close(fd);
    if (got < 0)
        *problem = std::string(role) + " cannot be read (" + strerror(error) + ")";
    return got == 0;
}

// A job's inputs: the sidecars' bytes, the text to embed (TEXT_FILE without
// its final LF) and the timed lines.
struct job_inputs {
    std::string text_bytes, lrc_bytes;
    lyrics_to_embed lyrics;
};

bool read_inputs(const write_job &job, job_inputs *inputs, std::string *problem)
{
    if (!read_whole(job.text_file, "TEXT_FILE", &inputs->text_bytes, problem))
        return false;
    // NUL is valid UTF-8, so it needs a search of its own.
    if (!codec::is_valid_utf8(inputs->text_bytes) ||
        inputs->text_bytes.find('\0') != std::string::npos) {
        *problem = "TEXT_FILE is not UTF-8 text";
        return false;
    }
    inputs->lyrics.text = inputs->text_bytes;
    // At most one LF goes: "a\n\n" becomes "a\n". text_bytes keeps its final LF, because the .txt
    // sidecar is written from it unchanged.
    if (!inputs->lyrics.text.empty() && inputs->lyrics.text.back() == '\n')
        inputs->lyrics.text.pop_back();
    if (!job.lrc_file.empty() && !read_whole(job.lrc_file, "LRC_FILE", &inputs->lrc_bytes, problem))
        return false;
    std::string timed;
    if (job.timed_file.empty())
        return true;
    // Set by the file being named, not by what it holds: an empty TIMED_FILE leaves timed true
    // with no lines.
    inputs->lyrics.timed = true;
    if (!read_whole(job.timed_file, "TIMED_FILE", &timed, problem))
        return false;
    if (!parse_timed_lines(timed, &inputs->lyrics.lines, problem)) {
        *problem = "TIMED_FILE " + *problem;
        return false;
    }
    return true;
}

// Must name the same files that write_beside builds. The check for files from before the run looks
// only at these paths, so a sidecar kind added in one place has to be added in the other.
std::vector<std::string> sidecar_targets(const write_job &job)
{
    const std::string base = sidecar_base(job.audio);
    std::vector<std::string> targets = {base + ".txt"};
    if (!job.lrc_file.empty())
        targets.push_back(base + ".lrc");
    return targets;
}

// The first sidecar target of the job that existed before the run, or "".
std::string existing_target(const write_run &run, const write_job &job)
{
    for (const std::string &target : sidecar_targets(job))
        if (run.existed.count(target))
            return target;
    return std::string();
}

// Reads run.results for every index below this one, so jobs have to run in order with one result
// appended for each.
void write_beside(const write_run &run, size_t index, const job_inputs &inputs, job_result *result)
{
    const write_job &job = run.jobs[index];
    const std::string base = sidecar_base(job.audio);
    // An earlier job that wrote this base name's files shares them; one that
    // could not write them leaves this job to try with its own.
    for (size_t earlier = 0; earlier < index; earlier++)
        if (run.results[earlier].beside && sidecar_base(run.jobs[earlier].audio) == base) {
            result->beside = true;
            result->sidecars = run.results[earlier].sidecars;
            // The one case here where beside is true and the reason is not empty.
            result->beside_reason = "shared with " + file_name_of(run.jobs[earlier].audio);
            return;
        }
    // Looked up after the search for an earlier job, so with --force a later job of the same base
    // name shares the files instead of writing them again.
    const std::string existing = existing_target(run, job);
    if (!existing.empty() && !run.options.force) {
        result->beside_reason =
            file_name_of(existing) + " was there before this run (--force replaces it)";
        return;
    }
    std::vector<sidecar> files = {{base + ".txt", inputs.text_bytes}};
    if (!job.lrc_file.empty())
        files.push_back({base + ".lrc", inputs.lrc_bytes});
    write_outcome outcome =
        write_sidecars(files, run.options.force, &result->sidecars, &result->beside_reason);
    result->beside = outcome == write_done;
    // An outcome other than these three sets none of the flags; what is left is the reason.
    result->failed = result->failed || outcome == write_failed;
    result->interrupted = result->interrupted || outcome == write_interrupted;
    // Taken from the list of sidecars, not from the outcome, so files listed before a failure
    // still count.
    result->wrote_any = result->wrote_any || !result->sidecars.empty();
}

void write_embedded(const write_run &run, size_t index, const job_inputs &inputs,
                    job_result *result)
{
    const write_job &job = run.jobs[index];
    // Asks the set noted before the run, not the disk. The .txt that write_beside may have just
    // written for this same job therefore does not stop the embedding.
    const std::string existing = existing_target(run, job);
    if (!existing.empty() && !run.options.force) {
        result->embedded_reason = file_name_of(existing) + " was there before this run";
        return;
    }
    // A TEXT_FILE holding a single LF also ends here, since that LF was taken off.
    if (inputs.lyrics.text.empty()) {
        result->embedded_reason = "the lyrics are empty";
        return;
    }
    if (stop_signal()) {
        result->embedded_reason = "interrupted";
        result->interrupted = true;
        return;
    }
    embed_request request;
    request.audio = job.audio;
    request.lyrics = inputs.lyrics;
    request.force = run.options.force;
    write_outcome outcome = embed_lyrics(request, &result->embedded_reason);
    result->embedded = outcome == write_done;
    // Combined with the old value, because write_beside may already have set these flags in the
    // same result.
    result->failed = result->failed || outcome == write_failed;
    result->interrupted = result->interrupted || outcome == write_interrupted;
    result->wrote_any = result->wrote_any || result->embedded;
}

} // namespace

bool parse_jobs(const std::string &bytes, std::vector<write_job> *jobs, std::string *error)
{
    jobs->clear();
    std::vector<std::string_view> lines;
    if (!split_lines(bytes, &lines, error))
        return false;
    for (size_t number = 1; number <= lines.size(); number++) {
        const std::string_view line = lines[number - 1];
        const std::string at = "line " + std::to_string(number) + ": ";
        std::vector<std::string_view> fields = split(line, '\t');
        if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            *error = at + "holds a NUL byte or a carriage return";
        else if (fields.size() != 4)
            *error = at +
                     "expected 4 tab-separated fields (AUDIO, TEXT_FILE, LRC_FILE, "
                     "TIMED_FILE), found " +
                     std::to_string(fields.size());
        else if (fields[0].empty() || fields[1].empty())
            *error = at + (fields[0].empty() ? "AUDIO" : "TEXT_FILE") + " is empty";
        else
            jobs->push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                             std::string(fields[3])});
        if (jobs->size() != number)
            return false;
    }
    return true;
}

bool parse_timed_lines(const std::string &bytes, std::vector<timed_lyrics_line> *lines,
                       std::string *error)
{
    lines->clear();
    std::vector<std::string_view> texts;
    if (!split_lines(bytes, &texts, error))
        return false;
    for (size_t number = 1; number <= texts.size(); number++) {
        const std::string_view line = texts[number - 1];
        const size_t tab = line.find('\t');
        unsigned long long time = 0;
        // Ten digits are enough for 4294967295 and cannot overflow 64 bits, so the range check
        // below sees the exact value. An eleventh digit is refused, even a leading zero.
        bool digits = tab != std::string_view::npos && tab > 0 && tab <= 10;
        for (size_t i = 0; digits && i < tab; i++) {
            digits = line[i] >= '0' && line[i] <= '9';
            time = time * 10 + (unsigned)(line[i] - '0');
        }
        // Only the first tab separates; later ones belong to the text, which may also be empty.
        const std::string_view text = digits ? line.substr(tab + 1) : std::string_view();
        // The length 2 is given because a view made from the bare literal would end at its leading
        // NUL.
        if (!digits || time > 0xFFFFFFFFu || !codec::is_valid_utf8(text) ||
            text.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos) {
            *error = "line " + std::to_string(number) +
                     ": expected MILLISECONDS<TAB>TEXT (at most 4294967295, UTF-8 text)";
            return false;
        }
        lines->push_back({(unsigned)time, std::string(text)});
    }
    return true;
}

// Has to run before the first run_write_job; afterwards the run's own sidecars would be taken for
// older ones.
void note_existing_sidecars(write_run *run)
{
    for (const write_job &job : run->jobs)
        for (const std::string &target : sidecar_targets(job)) {
            struct stat info;
            // lstat does not follow links, so a symbolic link counts as existing even when its
            // target is gone.
            if (lstat(target.c_str(), &info) == 0)
                run->existed.insert(target);
        }
}

void run_write_job(write_run *run, size_t index)
{
    job_result result;
    job_inputs inputs;
    std::string problem;
    if (!read_inputs(run->jobs[index], &inputs, &problem)) {
        result.failed = true;
        // Unreadable inputs stop both parts, so both get the same reason, whichever of them was
        // asked for.
        result.beside_reason = result.embedded_reason = problem;
    } else {
        if (run->options.beside)
            write_beside(*run, index, inputs, &result);
        // Tried even when the sidecars failed; write_embedded checks for a stop signal itself.
        if (run->options.embed)
            write_embedded(*run, index, inputs, &result);
    }
    // Appended on failure too, which keeps results[i] the outcome of jobs[i].
    run->results.push_back(result);
}
