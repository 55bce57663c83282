// Running a batch: which tracks are fetched, the progress and time estimate,
// the classification of each lookup and the state of missed songs kept up to
// date after every change, so an interrupted run loses nothing it learnt.
#include "batch.h"

#include "host_output.h"
#include "host_ui.h"
#include "lookup_call.h"
#include "missed_state.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>

namespace {

constexpr size_t largest_track_list = 16 * 1024 * 1024; // thousands of CDs' worth of lines

using batch_clock = std::chrono::steady_clock;

// The state of missed songs for this run and where it is kept.
struct missed_memory {
    // Formed by plain joining of settings.folder and missed_state_file_name, so the folder text
    // has to bring its own trailing separator.
    std::string path;
    std::vector<missed_song> songs;
    bool save_failed_once = false; // a failed save is reported once per run
};

// True only for a regular file, with symbolic links followed. A directory under that name gives
// false, and so does every stat failure, so a path that cannot be examined counts as absent.
bool is_file(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Wall-clock time, because the times of misses are kept in a file and compared by later runs; a
// steady_clock value means nothing outside the run that took it.
int64_t now_seconds()
{
    return (int64_t)time(nullptr);
}

// Uses the steady clock, so a change of the system time during a batch cannot distort the elapsed
// time or the estimate.
double seconds_since(batch_clock::time_point start)
{
    return std::chrono::duration<double>(batch_clock::now() - start).count();
}

void save_memory(missed_memory *memory)
{
    std::string error;
    // The save stands first in the condition so that it is tried on every call, even after the
    // warning has been given. A failure does not stop the batch: the songs stay in memory and the
    // next change tries to write them again.
    if (!save_missed_state(memory->path, memory->songs, &error) && !memory->save_failed_once) {
        fprintf(stderr, "vghost: warning: %s\n", escape_text(error).c_str());
        memory->save_failed_once = true;
    }
}

// "progress: track N of M: SONG (elapsed E s, about L s left)", the estimate
// from the mean time of the lookups run so far.
void print_progress(int number, int total, const std::string &song, double elapsed, int fetched,
                    double fetched_seconds)
{
    // Stays "?" until one lookup has run, which also avoids a division by zero. The tracks still
    // to go include the current one: with 4 lookups in 10 s, at track 6 of 10, it is 10 / 4 * (10
    // - 6 + 1) = 12.5 s.
    char left[48] = "?";
    if (fetched > 0)
        snprintf(left, sizeof left, "%.1f", fetched_seconds / fetched * (total - number + 1));
    fprintf(stderr, "progress: track %d of %d: %s (elapsed %.1f s, about %s s left)\n", number,
            total, escape_text(song).c_str(), elapsed, left);
    fflush(stderr);
}

// Runs one track's lookup and tells its outcome. A lookup that reports the
// lyrics stored but leaves no file counts as not written, as scripts/lookup
// counts it.
track_outcome fetch_track(const batch_settings &settings, const track_entry &track,
                          const std::string &lyrics)
{
    lookup_events_start();
    int result = call_and_print_lookup(settings.versegrab, *settings.record, settings.folder,
                                       track.artist, track.album, track.song, settings.dialog);
    print_line("loads", std::to_string(socket_library_loads_held()));
    track_outcome outcome =
        classify_lookup(result, lookup_events_last_status(), lookup_events_message_after_reading());
    // Only a reported find is checked against the disk; every other outcome passes through as
    // classified.
    if (outcome == outcome_found && !is_file(lyrics))
        outcome = outcome_not_written;
    return outcome;
}

// Remembers a miss and forgets a find; the file is rewritten only on a change.
void update_memory(missed_memory *memory, const track_entry &track, track_outcome outcome)
{
    // A miss is saved every time, with the current time. A find is saved only when forget_missed
    // returns true, and the remaining outcomes leave both the list and the file alone.
    if (outcome == outcome_not_found) {
        remember_missed(&memory->songs, track.artist, track.album, track.song, now_seconds());
        save_memory(memory);
    } else if (outcome == outcome_found &&
               forget_missed(&memory->songs, track.artist, track.album, track.song)) {
        save_memory(memory);
    }
}

} // namespace

// The three output lists are assigned only after the whole file has been decoded; on failure they
// keep their former contents and *error says why. Warnings and left-out lines go to stderr and do
// not make the load fail.
bool load_track_list(const std::string &path, std::vector<track_entry> *tracks,
                     std::vector<untitled_track> *untitled, std::vector<int> *unconvertible_lines,
                     std::string *error)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        *error = path + ": cannot be read (" + strerror(errno) + ")";
        return false;
    }
    std::string bytes;
    char block[4096];
    size_t count;
    // The size test bounds memory: at most one block beyond the limit is kept, which is enough for
    // the check below to refuse the file. A file of exactly 16777216 bytes still passes.
    while ((count = fread(block, 1, sizeof block, file)) > 0 && bytes.size() <= largest_track_list)
        bytes.append(block, count);
    // fread gives 0 both at the end of the file and on an error, so ferror has to tell them apart,
    // and it must be asked before fclose ends the stream.
    bool read_failed = ferror(file) != 0;
    fclose(file);
    if (read_failed) {
        *error = path + ": cannot be read";
        return false;
    }
    if (bytes.size() > largest_track_list) {
        *error = path + ": larger than " + std::to_string(largest_track_list) + " bytes";
        return false;
    }
    list_problem problem;
    track_list list;
    if (!decode_track_list(bytes, &list, &problem)) {
        *error = path + (problem.line ? ": line " + std::to_string(problem.line) : std::string()) +
                 ": " + escape_text(problem.what);
        return false;
    }
    const std::string shown_path = escape_text(path);
    for (const list_problem &warning : list.warnings)
        fprintf(stderr, "vghost: %s: line %d: warning: %s\n", shown_path.c_str(), warning.line,
                escape_text(warning.what).c_str());
    for (const untitled_track &left_out : list.untitled)
        fprintf(stderr, "vghost: %s: line %d: left out (untitled): %s\n", shown_path.c_str(),
                left_out.track.line, escape_text(left_out.why).c_str());
    for (int line : list.unconvertible_lines)
        fprintf(stderr, "vghost: %s: line %d: skipped, its text has no Windows-1252 form\n",
                shown_path.c_str(), line);
    *tracks = list.tracks;
    *untitled = list.untitled;
    *unconvertible_lines = list.unconvertible_lines;
    return true;
}

// Returns one result per track, in list order, skipped tracks included. Tracks run strictly one
// after another, and a failed lookup is recorded as its outcome without ending the batch.
std::vector<track_result> run_batch(const batch_settings &settings,
                                    const std::vector<track_entry> &tracks)
{
    missed_memory memory;
    memory.path = settings.folder + missed_state_file_name;
    std::string warning;
    // A warning here is only printed; the run goes on with whatever songs were returned.
    memory.songs = load_missed_state(memory.path, &warning);
    if (!warning.empty())
        fprintf(stderr, "vghost: warning: %s\n", escape_text(warning).c_str());

    const batch_clock::time_point start = batch_clock::now();
    int fetched = 0;
    double fetched_seconds = 0;
    std::vector<track_result> results;
    const int total = (int)tracks.size();
    for (int i = 0; i < total; i++) {
        const track_entry &track = tracks[i];
        const int number = i + 1;
        // The outcome given here is a placeholder: each of the three branches below replaces it.
        track_result result = {
            number,
            track.artist,
            track.album,
            track.song,
            lyrics_file_for(settings.folder, track.artist, track.album, track.song),
            outcome_found};
        print_line("track", std::to_string(number));
        show_lookup_start(settings.dialog, number, total, track.artist, track.album, track.song);
        // The file is looked for when the track's turn comes, not up front, so a track listed
        // twice is skipped the second time if its first lookup left a file. A present file is
        // tested before the missed songs and wins over an entry there; force bypasses both tests.
        if (!settings.force && is_file(result.lyrics)) {
            result.outcome = outcome_present;
            print_line("skipped", "present");
        } else if (!settings.force && missed_recently(memory.songs, track.artist, track.album,
                                                      track.song, now_seconds())) {
            result.outcome = outcome_missed_recently;
            print_line("skipped", "missed recently");
        } else {
            print_progress(number, total, track.song, seconds_since(start), fetched,
                           fetched_seconds);
            // Only tracks that reach this branch add to fetched and fetched_seconds, so quick
            // skips do not pull down the mean behind the estimate.
            const batch_clock::time_point lookup_start = batch_clock::now();
            result.outcome = fetch_track(settings, track, result.lyrics);
            print_line("outcome", outcome_name(result.outcome));
            fetched_seconds += seconds_since(lookup_start);
            fetched++;
            update_memory(&memory, track, result.outcome);
        }
        // Runs for skipped tracks too, pairing with show_lookup_start above; an outcome without
        // lyrics passes an empty path.
        show_lookup_lyrics(settings.dialog,
                           outcome_has_lyrics(result.outcome) ? result.lyrics : std::string());
        results.push_back(result);
    }
    return results;
}
