// Running a batch: which tracks are fetched, the progress and time estimate,
// the classification of each lookup and the state of missed songs, saved
// once at the end and at an interrupt. Skipping a track costs no file call
// beyond the one directory read of the batch and, for a present file, a read
// of its first bytes; memory grows by a few bytes per track.
#include "batch/batch.h"

#include "batch/interrupt_save.h"
#include "batch/missed_state.h"
#include "lists/list_reader.h"
#include "lookup/host_output.h"
#include "lookup/lookup_call.h"
#include "lookup/lyrics_folder.h"
#include "ui/host_ui.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <unordered_set>

namespace {

constexpr size_t largest_track_list = 16 * 1024 * 1024; // thousands of CDs' worth of lines

using batch_clock = std::chrono::steady_clock;
constexpr double skipped_show_seconds = 0.2; // how often the dialog follows skipped tracks

// What the batch decided for a track before the first lookup.
enum track_plan : unsigned char { plan_fetch, plan_repair, plan_present, plan_missed };

// The state of missed songs for this run: what was on disk at the start (as
// keys, for the skip rule) and the changes this run made, which are merged
// into what is on disk when they are saved.
struct missed_memory {
    std::string path;
    std::string against; // what this run's lookups ask: only its own misses count
    std::unordered_set<std::string> recent; // keys of songs missed recently at the start
    std::unordered_set<std::string> known;  // keys of every song the state named
    std::vector<missed_change> changes;     // not yet saved; guarded by the interrupt guard
    bool save_failed_once = false;          // a failed save is reported once per run
};

int64_t now_seconds()
{
    return (int64_t)time(nullptr);
}

double seconds_since(batch_clock::time_point start)
{
    return std::chrono::duration<double>(batch_clock::now() - start).count();
}

// Saves and forgets the changes. Called with the interrupt guard held.
void save_changes(missed_memory *memory)
{
    std::string warning, error;
    bool saved = save_missed_changes(memory->path, memory->changes, &warning, &error);
    if (!warning.empty())
        fprintf(stderr, "vghost: warning: %s\n", escape_text(warning).c_str());
    if (!saved && !memory->save_failed_once) {
        fprintf(stderr, "vghost: warning: %s\n", escape_text(error).c_str());
        memory->save_failed_once = true;
    }
    memory->changes.clear();
}

void save_at_interrupt(void *memory)
{
    save_changes(static_cast<missed_memory *>(memory));
    fflush(stderr);
}

void load_memory(missed_memory *memory, int64_t now)
{
    std::string warning;
    std::vector<missed_song> songs = load_missed_state(memory->path, &warning);
    if (!warning.empty())
        fprintf(stderr, "vghost: warning: %s\n", escape_text(warning).c_str());
    for (const missed_song &entry : songs) {
        std::string key = missed_key(entry.artist, entry.album, entry.song, entry.against);
        if (missed_recently({entry}, entry.artist, entry.album, entry.song, entry.against, now))
            memory->recent.insert(key);
        memory->known.insert(std::move(key));
    }
}

// "progress: track N of M: SONG (elapsed E s, about L s left)", the estimate
// from the mean time of the lookups run so far and the lookups still to run.
void print_progress(int number, int total, const std::string &song, double elapsed, int fetched,
                    double fetched_seconds, int still_to_fetch)
{
    char left[48] = "?";
    if (fetched > 0)
        snprintf(left, sizeof left, "%.1f", fetched_seconds / fetched * still_to_fetch);
    char times[160];
    snprintf(times, sizeof times, " (elapsed %.1f s, about %s s left)\n", elapsed, left);
    print_error_text("progress: track " + std::to_string(number) + " of " + std::to_string(total) +
                     ": " + escape_text(song) + times);
}

// Decides every track's fate up front, so the estimate knows how many
// lookups are still to come.
std::vector<track_plan> plan_tracks(const batch_settings &settings,
                                    const std::vector<track_entry> &tracks,
                                    const folder_names &names, const missed_memory &memory)
{
    std::vector<track_plan> plans(tracks.size(), plan_fetch);
    if (settings.force)
        return plans;
    for (size_t i = 0; i < tracks.size(); i++) {
        const track_entry &track = tracks[i];
        std::string lyrics =
            lyrics_file_for(settings.folder, track.artist, track.album, track.song);
        if (folder_may_hold(names, name_in_folder(settings.folder, lyrics))) {
            lyrics_file_state state = lyrics_file_state_at(lyrics);
            if (state == lyrics_file_lyrics) {
                plans[i] = plan_present;
                continue;
            }
            if (state == lyrics_file_page) {
                plans[i] = plan_repair;
                continue;
            }
        }
        if (!settings.retry_missed &&
            memory.recent.count(missed_key(track.artist, track.album, track.song, memory.against)))
            plans[i] = plan_missed;
    }
    return plans;
}

// Runs one track's lookup and tells its outcome. A lookup that reports the
// lyrics stored but leaves no file counts as not written, as scripts/lookup
// counts it, and so does one that left the page itself under the lyrics name
// (its conversion could not be written, a full disk), as a single lookup
// tells it: the page is looked at again for a second, since another run may
// be converting the same track's page at that moment. The next batch sees the
// page and fetches it again as repaired. One whose file could not be put in
// place, while another run put a file with lyrics there during the lookup,
// counts as found: the track has its lyrics.
track_outcome fetch_track(const batch_settings &settings, const track_entry &track,
                          const std::string &lyrics)
{
    const file_stamp before = stamp_of(lyrics);
    lookup_events_start();
    int result = call_and_print_lookup(settings.versegrab, *settings.record, settings.folder,
                                       track.artist, track.album, track.song, settings.dialog);
    print_line("loads", std::to_string(socket_library_loads_held()));
    track_outcome outcome =
        classify_lookup(result, lookup_events_last_status(), lookup_events_message_after_reading());
    if (outcome == outcome_found && (!stamp_of(lyrics).exists || page_left_unconverted(lyrics)))
        outcome = outcome_not_written;
    else if (outcome == outcome_not_written) {
        const file_stamp after = stamp_of(lyrics);
        if (after.exists && !(after == before) &&
            lyrics_file_state_at(lyrics) == lyrics_file_lyrics)
            outcome = outcome_found;
    }
    return outcome;
}

// Records a miss, or a find of a song the state named, to be saved later.
void note_outcome(missed_memory *memory, const track_entry &track, track_outcome outcome)
{
    bool missed = outcome == outcome_not_found;
    if (!missed &&
        !(outcome_has_lyrics(outcome) &&
          memory->known.count(missed_key(track.artist, track.album, track.song, memory->against))))
        return;
    interrupt_guard_enter();
    memory->changes.push_back(
        {missed, now_seconds(), track.artist, track.album, track.song, memory->against});
    interrupt_guard_leave();
}

// What the batch keeps from one track to the next.
struct batch_run {
    const batch_settings &settings;
    missed_memory &memory;
    folder_names names;
    int total;
    int still_to_fetch = 0;
    int fetched = 0;
    double fetched_seconds = 0;
    batch_clock::time_point start = batch_clock::now();
    batch_clock::time_point last_shown = start - std::chrono::seconds(1);
};

// Looks up a track planned for a fetch or a repair, with its progress line
// and its lookup's lines, then counts it for the estimate and tells the
// folder's names and the missed songs what came of it.
track_outcome look_up_track(batch_run *run, int number, const track_entry &track, track_plan plan,
                            const std::string &lyrics, const std::string &name)
{
    print_progress(number, run->total, track.song, seconds_since(run->start), run->fetched,
                   run->fetched_seconds, run->still_to_fetch);
    const batch_clock::time_point lookup_start = batch_clock::now();
    track_outcome outcome = fetch_track(run->settings, track, lyrics);
    if (outcome == outcome_found && plan == plan_repair)
        outcome = outcome_repaired;
    print_line("outcome", outcome_name(outcome));
    run->fetched_seconds += seconds_since(lookup_start);
    run->fetched++;
    run->still_to_fetch--;
    if (outcome_has_lyrics(outcome))
        folder_add(&run->names, name);
    note_outcome(&run->memory, track, outcome);
    return outcome;
}

// Looks the track up, or skips it as planned, with its output lines.
track_outcome run_track(batch_run *run, int number, const track_entry &track, track_plan plan)
{
    const batch_settings &settings = run->settings;
    const std::string lyrics =
        lyrics_file_for(settings.folder, track.artist, track.album, track.song);
    const std::string name = name_in_folder(settings.folder, lyrics);
    // A track named twice in the list: the second finds the file the first wrote.
    if (plan == plan_fetch && !settings.force && !run->names.added.empty() &&
        folder_may_hold(run->names, name) && lyrics_file_state_at(lyrics) == lyrics_file_lyrics) {
        plan = plan_present;
        run->still_to_fetch--;
    }
    print_line("track", std::to_string(number));
    // The dialog follows skipped tracks a few times a second: each of its
    // updates is a message to the window's thread, which under Wine costs
    // more than the skip itself.
    const bool skipped = plan == plan_present || plan == plan_missed;
    const bool shown =
        !skipped || number == run->total || seconds_since(run->last_shown) >= skipped_show_seconds;
    if (shown) {
        show_lookup_start(settings.dialog, number, run->total, track.artist, track.album,
                          track.song);
        run->last_shown = batch_clock::now();
    }
    track_outcome outcome;
    if (plan == plan_present) {
        outcome = outcome_present;
        print_line("skipped", "present");
    } else if (plan == plan_missed) {
        outcome = outcome_missed_recently;
        print_line("skipped", "missed recently");
    } else {
        outcome = look_up_track(run, number, track, plan, lyrics, name);
    }
    // A skipped track's file is shown only at the end of the list, so
    // skipping reads no more of it than its first bytes.
    if (shown) {
        bool show = outcome_has_lyrics(outcome) && (plan != plan_present || number == run->total);
        show_lookup_lyrics(settings.dialog, show ? lyrics : std::string());
    }
    return outcome;
}

// The list's warnings and the tracks left out, by their lines, on stderr.
void report_list_notes(const std::string &shown_path, const track_list &list)
{
    for (const list_problem &warning : list.warnings)
        fprintf(stderr, "vghost: %s: line %d: warning: %s\n", shown_path.c_str(), warning.line,
                escape_text(warning.what).c_str());
    for (const untitled_track &left_out : list.untitled)
        fprintf(stderr, "vghost: %s: line %d: left out (untitled): %s\n", shown_path.c_str(),
                left_out.track.line, escape_text(left_out.why).c_str());
    // The names are left to the summary: they are UTF-8, and vghost's other
    // lines are Windows-1252.
    for (const track_entry &left_out : list.unspellable)
        fprintf(stderr,
                "vghost: %s: line %d: left out (unspellable): a name holds a character "
                "Windows-1252 cannot spell, even folded\n",
                shown_path.c_str(), left_out.line);
}

// What the batch has done, for its summary. Changed under the interrupt
// guard, since an interrupt's thread writes it.
struct batch_record {
    const track_list *list = nullptr;
    std::string folder;
    batch_summary summary;
    bool written = false; // the summary went out at the end of the batch
} progress;

track_result result_of(const track_entry &track, int number, track_outcome outcome,
                       const std::string &lyrics, bool utf8_texts)
{
    track_result result = {number, track.artist, track.album, track.song,
                           lyrics, outcome,      utf8_texts};
    result.has_audio = track.has_audio;
    result.audio = track.audio;
    result.seconds = track.seconds;
    return result;
}

// The rows of the tracks left out, numbered after those looked up: the
// unspellable ones (their texts the list's UTF-8), then the untitled ones;
// neither has a file.
void add_left_out_rows()
{
    const track_list &list = *progress.list;
    for (const track_entry &track : list.unspellable)
        summary_add(&progress.summary, result_of(track, progress.summary.done + 1,
                                                 outcome_unspellable, std::string(), true));
    for (const untitled_track &untitled : list.untitled)
        summary_add(&progress.summary, result_of(untitled.track, progress.summary.done + 1,
                                                 outcome_untitled, std::string(), false));
}

// Adds the outcome of the next track looked up to the summary, and after the
// last one the rows of the tracks left out, so an interrupt from then on
// writes the whole summary.
void record_outcome(const track_entry &track, track_outcome outcome)
{
    interrupt_guard_enter();
    summary_add(&progress.summary,
                result_of(track, progress.summary.done + 1, outcome,
                          lyrics_file_for(progress.folder, track.artist, track.album, track.song),
                          false));
    if (progress.summary.done == (int)progress.list->tracks.size())
        add_left_out_rows();
    interrupt_guard_leave();
}

// The interrupt's report: the summary so far (unless it went out already)
// and the line. It only writes what is made.
void report_at_interrupt(void *)
{
    const batch_summary &summary = progress.summary;
    const std::string *const pieces[] = {&summary.head, &summary.rows, &summary.tail};
    write_last_output(pieces, progress.written ? 0 : 3, summary.interrupted_line);
}

} // namespace

bool load_track_list(const std::string &path, track_list *list, std::string *error)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        *error = path + ": cannot be read (" + strerror(errno) + ")";
        return false;
    }
    std::string bytes;
    char block[4096];
    size_t count;
    while ((count = fread(block, 1, sizeof block, file)) > 0 && bytes.size() <= largest_track_list)
        bytes.append(block, count);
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
    if (!decode_track_list(bytes, list, &problem)) {
        *error = path + (problem.line ? ": line " + std::to_string(problem.line) : std::string()) +
                 ": " + escape_text(problem.what);
        return false;
    }
    report_list_notes(escape_text(path), *list);
    return true;
}

void prepare_batch(const batch_settings &settings, const track_list &list)
{
    interrupt_guard_enter();
    progress.list = &list;
    progress.folder = settings.folder;
    summary_start(&progress.summary, settings.json,
                  (int)(list.tracks.size() + list.unspellable.size() + list.untitled.size()));
    if (list.tracks.empty())
        add_left_out_rows();
    interrupt_guard_leave();
    report_on_interrupt(report_at_interrupt, nullptr);
}

std::vector<track_outcome> run_batch(const batch_settings &settings)
{
    static missed_memory memory; // the interrupt's step reaches it until the process ends
    const std::vector<track_entry> &tracks = progress.list->tracks;
    memory.path = settings.folder + missed_state_file_name;
    memory.against = settings.against;
    const int64_t start_seconds = now_seconds();
    load_memory(&memory, start_seconds);
    save_on_interrupt(save_at_interrupt, &memory);

    batch_run run = {settings, memory, {}, (int)tracks.size()};
    report_removed_temporaries(read_lyrics_folder(settings.folder, start_seconds, &run.names));
    const std::vector<track_plan> plans = plan_tracks(settings, tracks, run.names, memory);
    for (track_plan plan : plans)
        run.still_to_fetch += plan == plan_fetch || plan == plan_repair;

    std::vector<track_outcome> outcomes;
    outcomes.reserve(tracks.size());
    for (size_t i = 0; i < tracks.size(); i++) {
        outcomes.push_back(run_track(&run, (int)i + 1, tracks[i], plans[i]));
        record_outcome(tracks[i], outcomes.back());
        end_if_interrupted();
    }
    // An interrupt while the summary is written waits for it, then ends the
    // process with its line.
    interrupt_guard_enter();
    save_changes(&memory);
    const batch_summary &summary = progress.summary;
    print_text(summary.head + summary.rows + summary.tail);
    progress.written = true;
    end_if_interrupt_came();
    interrupt_guard_leave();
    return outcomes;
}
