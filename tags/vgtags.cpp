// vgtags: the tags of a music folder as a track list for vghost --tracks,
// the tags and embedded lyrics of single files, and the lyrics written where
// players look (files beside the audio, the audio's own tags). A thin
// program over the tag reader, the folder walk and the writers; it owns only
// the command line, the signals and the output formats.
#include "byte_escape.h"
#include "json_string.h"
#include "letter_fold.h"
#include "music_folder.h"
#include "stale_temps.h"
#include "tag_reader.h"
#include "write_jobs.h"

#include <CLI/CLI.hpp>

#include <signal.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int exit_done = 0;
constexpr int exit_write_failed = 1;
constexpr int exit_usage = 2; // also: a folder that cannot be walked or holds no audio file
constexpr int exit_some_unread = 4;

// A path or name for a message line: control bytes and the backslash as
// \xHH, so a name with a line end cannot split or forge a line and the
// line reads back to the name.
std::string printable(const std::string &text)
{
    return codec::escape_bytes(text, codec::escape_hex_only);
}

// A tag's text as a field of a tab-separated list line: tabs, line ends and
// other control bytes would cut the line, so they become spaces.
std::string list_field(const std::string &text)
{
    std::string field = text;
    for (char &c : field)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = ' ';
    size_t start = field.find_first_not_of(' ');
    size_t end = field.find_last_not_of(' ');
    return start == std::string::npos ? std::string() : field.substr(start, end - start + 1);
}

void report_left_out(FILE *untitled_file, const music_left_out &file)
{
    fprintf(stderr, "vgtags: %s: %s\n", printable(file.path).c_str(),
            printable(file.reason).c_str());
    if (untitled_file)
        fprintf(untitled_file, "{\"path\": %s, \"reason\": %s}\n",
                codec::json_string(file.path).c_str(), codec::json_string(file.reason).c_str());
}

// Whether vghost can spell each name in Windows-1252, with the Latin letters
// the code page lacks folded as it sends them.
bool spellable_names(const std::string &artist, const std::string &album, const std::string &title)
{
    std::string spelled;
    return codec::utf8_to_windows1252_folded(artist, &spelled) &&
           codec::utf8_to_windows1252_folded(album, &spelled) &&
           codec::utf8_to_windows1252_folded(title, &spelled);
}

void report_unspellable(FILE *unspellable_file, const std::string &path, const std::string &artist,
                        const std::string &album, const std::string &title)
{
    fprintf(stderr,
            "vgtags: %s: left out (unspellable): a name in its tags holds a character "
            "Windows-1252 cannot spell, even folded\n",
            printable(path).c_str());
    fprintf(unspellable_file, "{\"path\": %s, \"artist\": %s, \"album\": %s, \"song\": %s}\n",
            codec::json_string(path).c_str(), codec::json_string(artist).c_str(),
            codec::json_string(album).c_str(), codec::json_string(title).c_str());
}

// The two further fields of a list line with the files: the path as walked
// and the duration in whole seconds (rounded), empty when unknown.
std::string file_fields(const music_track &track)
{
    std::string fields = "\t" + track.path + "\t";
    if (track.tags.duration_ms > 0)
        fields += std::to_string((track.tags.duration_ms + 500) / 1000);
    return fields;
}

// Prints the list's line of every track a lookup can use (with_files: also
// its path and duration); the others go to *left_out, and with
// unspellable_file those whose names vghost cannot spell go there instead of
// the list.
void print_track_lines(const music_folder &found, bool with_files, FILE *unspellable_file,
                       std::vector<music_left_out> *left_out)
{
    for (const music_track &track : found.tracks) {
        if (with_files && track.path.find_first_of("\t\r\n") != std::string::npos) {
            left_out->push_back({track.path, "its path holds a tab or a line end, which a track "
                                             "list line cannot carry"});
            continue;
        }
        const std::string artist = list_field(track.tags.artist);
        const std::string album = list_field(track.tags.album);
        const std::string title = list_field(track.tags.title);
        if (artist.empty() || album.empty() || title.empty()) {
            left_out->push_back({track.path, "a name in its tags holds only control characters"});
            continue;
        }
        // A list line that starts with '#' is a comment to vghost.
        if (artist[0] == '#') {
            left_out->push_back({track.path, "its artist starts with '#', which a track list "
                                             "reads as a comment"});
            continue;
        }
        if (unspellable_file && !spellable_names(artist, album, title)) {
            report_unspellable(unspellable_file, track.path, artist, album, title);
            continue;
        }
        printf("%s\t%s\t%s%s\n", artist.c_str(), album.c_str(), title.c_str(),
               with_files ? file_fields(track).c_str() : "");
    }
}

// Opens path for writing into *file; an empty path opens nothing. False,
// said on stderr, when it cannot be written.
bool open_side_file(const std::string &path, FILE **file)
{
    *file = nullptr;
    if (path.empty() || (*file = fopen(path.c_str(), "w")))
        return true;
    fprintf(stderr, "vgtags: %s: cannot be written\n", printable(path).c_str());
    return false;
}

int run_list(const std::string &root, bool with_files, const std::string &untitled_path,
             const std::string &unspellable_path)
{
    music_folder found;
    std::string error;
    if (!walk_music_folder(root, &found, &error)) {
        fprintf(stderr, "vgtags: %s\n", printable(error).c_str());
        return exit_usage;
    }
    for (const music_left_out &folder : found.unreadable_folders)
        fprintf(stderr, "vgtags: warning: %s: %s; the files in it are left out\n",
                printable(folder.path).c_str(), printable(folder.reason).c_str());
    if (found.tracks.empty() && found.untitled.empty()) {
        fprintf(stderr, "vgtags: %s: holds no audio file\n", printable(root).c_str());
        return exit_usage;
    }
    FILE *untitled_file = nullptr, *unspellable_file = nullptr;
    if (!open_side_file(untitled_path, &untitled_file) ||
        !open_side_file(unspellable_path, &unspellable_file))
        return exit_write_failed;
    std::vector<music_left_out> left_out = found.untitled;
    printf("# artist\talbum\tsong%s, from the tags of %s\n",
           with_files ? "\taudio file\tseconds" : "", printable(root).c_str());
    print_track_lines(found, with_files, unspellable_file, &left_out);
    std::stable_sort(
        left_out.begin(), left_out.end(),
        [](const music_left_out &a, const music_left_out &b) { return a.path < b.path; });
    for (const music_left_out &file : left_out)
        report_left_out(untitled_file, file);
    bool failed = fflush(stdout) != 0 || ferror(stdout);
    if (untitled_file && fclose(untitled_file) != 0)
        failed = true;
    if (unspellable_file && fclose(unspellable_file) != 0)
        failed = true;
    if (failed) {
        fprintf(stderr, "vgtags: the track list or a list of the files left out cannot be "
                        "written\n");
        return exit_write_failed;
    }
    return exit_done;
}

const char *time_unit_name(lyrics_time_unit unit)
{
    switch (unit) {
    case lyrics_time_milliseconds:
        return "milliseconds";
    case lyrics_time_mpeg_frames:
        return "mpeg_frames";
    default:
        return "unknown";
    }
}

std::string lyrics_json(const embedded_lyrics &lyrics)
{
    std::string out = "{\"frame\": " + codec::json_string(lyrics.frame) +
                      ", \"language\": " + codec::json_string(lyrics.language) +
                      ", \"description\": " + codec::json_string(lyrics.description) +
                      ", \"text\": " + codec::json_string(lyrics.text);
    if (lyrics.frame == "SYLT") {
        out += std::string(", \"time_unit\": \"") + time_unit_name(lyrics.time_unit) +
               "\", \"lines\": [";
        for (size_t i = 0; i < lyrics.lines.size(); i++)
            out += (i ? ", [" : "[") + std::to_string(lyrics.lines[i].time) + ", " +
                   codec::json_string(lyrics.lines[i].text) + "]";
        out += "]";
    }
    return out + "}";
}

// One JSON line per file: its names, or the reason it could not be read.
int run_show(const std::vector<std::string> &files)
{
    int status = exit_done;
    for (const std::string &path : files) {
        audio_tags tags;
        std::vector<embedded_lyrics> lyrics;
        std::string problem;
        if (read_audio_file(path, &tags, &lyrics, &problem) != tags_read) {
            fprintf(stderr, "vgtags: %s: %s\n", printable(path).c_str(), problem.c_str());
            printf("{\"path\": %s, \"problem\": %s}\n", codec::json_string(path).c_str(),
                   codec::json_string(problem).c_str());
            status = exit_some_unread;
            continue;
        }
        std::string line = "{\"path\": " + codec::json_string(path) +
                           ", \"artist\": " + codec::json_string(tags.artist) +
                           ", \"album\": " + codec::json_string(tags.album) +
                           ", \"title\": " + codec::json_string(tags.title) +
                           ", \"disc\": " + std::to_string(tags.disc) +
                           ", \"track\": " + std::to_string(tags.track) + ", \"lyrics\": [";
        for (size_t i = 0; i < lyrics.size(); i++)
            line += (i ? ", " : "") + lyrics_json(lyrics[i]);
        printf("%s]}\n", line.c_str());
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "vgtags: the output cannot be written\n");
        return exit_write_failed;
    }
    return status;
}

// One output line of `write`: the job's number and, for each part asked
// for, whether it was written and why not.
std::string result_line(size_t number, const write_options &options, const job_result &result)
{
    std::string line = "{\"job\":" + std::to_string(number);
    if (options.beside) {
        line +=
            std::string(",\"beside\":") + (result.beside ? "true" : "false") + ",\"sidecars\":[";
        for (size_t i = 0; i < result.sidecars.size(); i++)
            line += (i ? "," : "") + codec::json_string(result.sidecars[i]);
        line += "],\"beside_reason\":" + codec::json_string(result.beside_reason);
    }
    if (options.embed)
        line += std::string(",\"embedded\":") + (result.embedded ? "true" : "false") +
                ",\"embedded_reason\":" + codec::json_string(result.embedded_reason);
    return line + "}";
}

// SIGINT and SIGTERM only raise the flag the writers look at between their
// steps, so a job is finished or given up cleanly.
void catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The JOBS file's jobs; false (said on stderr) when it cannot be read or a
// line is malformed.
bool read_jobs(const std::string &path, std::vector<write_job> *jobs)
{
    std::string bytes, error;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        fprintf(stderr, "vgtags: %s: cannot be read\n", printable(path).c_str());
        return false;
    }
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0)
        bytes.append(block, got);
    const bool read_error = ferror(file) != 0;
    fclose(file);
    if (read_error)
        error = "cannot be read";
    else if (parse_jobs(bytes, jobs, &error))
        return true;
    fprintf(stderr, "vgtags: %s: %s\n", printable(path).c_str(), printable(error).c_str());
    return false;
}

bool sweep(const std::string &root)
{
    std::vector<std::string> removed, problems;
    const bool swept = sweep_stale_temps(root, time(nullptr), &removed, &problems);
    for (const std::string &path : removed)
        fprintf(stderr, "vgtags: removed a stale temporary file: %s\n", printable(path).c_str());
    for (const std::string &problem : problems)
        fprintf(stderr, "vgtags: %s%s\n", swept ? "warning: cannot sweep " : "",
                printable(problem).c_str());
    return swept;
}

int run_write(const std::string &jobs_path, const write_options &options,
              const std::string &sweep_root)
{
    write_run run;
    run.options = options;
    if (!read_jobs(jobs_path, &run.jobs))
        return exit_usage;
    catch_stop_signals();
    if (!sweep_root.empty() && !sweep(sweep_root))
        return exit_usage;
    note_existing_sidecars(&run);
    bool failed = false;
    for (size_t i = 0; i < run.jobs.size() && !stop_signal(); i++) {
        run_write_job(&run, i);
        const job_result &result = run.results.back();
        if (result.interrupted && !result.wrote_any)
            break;
        printf("%s\n", result_line(i + 1, options, result).c_str());
        failed = failed || result.failed;
        if (fflush(stdout) != 0)
            break;
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "vgtags: the output cannot be written\n");
        return exit_write_failed;
    }
    if (stop_signal())
        return 128 + stop_signal();
    return failed ? exit_write_failed : exit_done;
}

// The write subcommand's options, into the variables given.
CLI::App *add_write_command(CLI::App *app, std::string *jobs_path, std::string *sweep_root,
                            write_options *options)
{
    CLI::App *write = app->add_subcommand(
        "write", "write the lyrics of each job of JOBS (AUDIO<TAB>TEXT_FILE<TAB>LRC_FILE<TAB>"
                 "TIMED_FILE lines) beside the audio file and/or into its tags, printing one "
                 "JSON line per job");
    write->add_option("JOBS", *jobs_path, "the jobs file")->required();
    write->add_flag("--beside", options->beside, "write BASENAME.txt (and BASENAME.lrc)");
    write->add_flag("--embed", options->embed, "embed the lyrics in the audio file's tags");
    write->add_flag("--force", options->force,
                    "replace lyrics files that were there before and lyrics the tags hold");
    write
        ->add_option("--sweep", *sweep_root,
                     "first remove the temporary files that dead writers left in DIR and below")
        ->type_name("DIR");
    return write;
}

int run_vgtags(int argc, char **argv)
{
    CLI::App app{"vgtags: reads the tags of audio files (TagLib) for versegrab's lookups"};
    app.require_subcommand(1);
    std::string root, untitled_path, unspellable_path;
    CLI::App *list = app.add_subcommand(
        "list", "print a track list for vghost --tracks from the tags of every audio file below "
                "DIR, by album, disc and track number; files without a title, artist or album "
                "are reported on stderr instead");
    list->add_option("DIR", root, "the music folder")->required();
    bool names_only = false;
    list->add_flag("--names-only", names_only,
                   "print artist, album and song alone, without each track's audio file and "
                   "duration (the two last fields), for readers of three-field lists");
    list->add_option("--untitled", untitled_path,
                     "also write the files left out to FILE, one JSON object per line "
                     "({\"path\": ..., \"reason\": ...})");
    list->add_option("--unspellable", unspellable_path,
                     "write the tracks whose names Windows-1252 cannot spell, even with the "
                     "Latin letters it lacks folded as vghost sends them, to FILE instead of the "
                     "list, one JSON object per line ({\"path\": ..., \"artist\": ..., "
                     "\"album\": ..., \"song\": ...}), and name them on stderr");
    std::vector<std::string> files;
    CLI::App *show = app.add_subcommand(
        "show", "print the names and the embedded lyrics of each FILE as one JSON line");
    show->add_option("FILE", files, "audio files")->required();
    std::string jobs_path, sweep_root;
    write_options options;
    CLI::App *write = add_write_command(&app, &jobs_path, &sweep_root, &options);
    app.footer("Exit status: 0 done, 2 usage, a malformed JOBS file, or a folder that cannot be "
               "read or holds no audio file, 4 (show) a file that could not be read, 1 output "
               "not written or (write) a job failed, 130/143 write stopped by SIGINT/SIGTERM.\n"
               "Example: vgtags list ~/Music > tracks.txt && vghost --tracks tracks.txt ...");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        int status = app.exit(error);
        return status == 0 ? exit_done : exit_usage;
    }
    if (*list)
        return run_list(root, !names_only, untitled_path, unspellable_path);
    if (*write)
        return run_write(jobs_path, options, sweep_root);
    return run_show(files);
}

} // namespace

// What CLI11 or the standard library throws (a file name it cannot convert,
// a failed allocation) ends the program with a message rather than abort.
int main(int argc, char **argv)
{
    try {
        return run_vgtags(argc, argv);
    } catch (const std::exception &failure) {
        fprintf(stderr, "vgtags: %s\n", failure.what());
        return exit_write_failed;
    }
}
