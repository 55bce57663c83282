// vghost: the command-line host of versegrab. It builds the settings record
// from its options, gives the module a dialog whose status texts it prints,
// calls versegrab and prints the result and the texts the module left; with
// --tracks it runs a whole track list through the one loaded module.
#include "batch/batch.h"
#include "batch/interrupt_save.h"
#include "lists/text_encoding.h"
#include "lookup/host_output.h"
#include "lookup/lookup_call.h"
#include "lookup/lookup_outcome.h"
#include "lookup/lookup_watch.h"
#include "lookup/lyrics_folder.h"
#include "ui/host_ui.h"
#include "vghost_version.h"

#include "platform/win32_api.h"
#include "versegrab.h"

#include <CLI/CLI.hpp>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr int exit_found_or_done = 0;
constexpr int exit_connection_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_no_module = 3;
constexpr int exit_track_without_lyrics = 4; // --tracks: some track ended without lyrics

struct host_options {
    std::string folder, artist, album, song;
    int32_t server_port = 0;
    std::string proxy_host;
    int32_t proxy_port = 0;
    std::string proxy_user;
    std::string module;
    bool no_gui = false;
    bool close_when_done = false; // the dialog closes when the lookups end
    bool print_shown = false;     // print what the dialog's controls show at the end
    bool escapes = false;
    bool utf8 = false; // --artist, --album and --song are UTF-8, to be spelled in Windows-1252
    int repeat = 1;
    // print how long each call of the module took
    bool time = false;
    std::string tracks; // a track list: run the batch instead of one lookup
    bool force = false;
    bool retry_missed = false; // look up recently missed songs again
    bool json = false;
    std::string against; // what the batch's lookups ask, kept with each miss
};

void write_int32_le(unsigned char *at, int32_t value)
{
    uint32_t bits = (uint32_t)value;
    for (int i = 0; i < 4; i++)
        at[i] = (unsigned char)(bits >> (8 * i));
}

// Copies text into its field; false when it and its terminator do not fit.
bool put_text_field(std::vector<unsigned char> &record, int offset, int size,
                    const std::string &text)
{
    if (text.size() + 1 > (size_t)size || text.find('\0') != std::string::npos)
        return false;
    memcpy(record.data() + offset, text.c_str(), text.size() + 1);
    return true;
}

// The 4,096-byte record with the five fields the module reads. Returns an
// error text for a field that does not fit, else an empty one.
std::string build_settings_record(const host_options &options, const std::string &password,
                                  std::vector<unsigned char> *record)
{
    record->assign(versegrab_vghost_record_size, 0);
    if (!put_text_field(*record, versegrab_proxy_host_offset, versegrab_proxy_host_size,
                        options.proxy_host))
        return "--proxy-host does not fit its field (at most " +
               std::to_string(versegrab_proxy_host_size - 1) + " bytes)";
    if (!put_text_field(*record, versegrab_proxy_user_offset, versegrab_proxy_user_size,
                        options.proxy_user))
        return "--proxy-user does not fit its field (at most " +
               std::to_string(versegrab_proxy_user_size - 1) + " bytes)";
    // The password may fill vghost's larger record; the module reads at most
    // versegrab_proxy_password_size bytes of it and refuses a longer one itself.
    if (!put_text_field(*record, versegrab_proxy_password_offset,
                        versegrab_proxy_password_size_in_vghost_record, password))
        return "VERSEGRAB_PROXY_PASSWORD does not fit its field (at most " +
               std::to_string(versegrab_proxy_password_size_in_vghost_record - 1) + " bytes)";
    write_int32_le(record->data() + versegrab_server_port_offset, options.server_port);
    write_int32_le(record->data() + versegrab_proxy_port_offset, options.proxy_port);
    return {};
}

// With --escapes every text option is decoded; an error text names a bad one.
std::string decode_text_options(host_options *options)
{
    if (!options->escapes)
        return {};
    struct named_text {
        const char *name;
        std::string *text;
    } texts[] = {{"--folder", &options->folder},         {"--artist", &options->artist},
                 {"--album", &options->album},           {"--song", &options->song},
                 {"--proxy-host", &options->proxy_host}, {"--proxy-user", &options->proxy_user},
                 {"--tracks", &options->tracks},         {"--against", &options->against}};
    for (named_text &entry : texts) {
        std::string decoded;
        if (!unescape_text(*entry.text, &decoded))
            return std::string(entry.name) + " holds a malformed escape";
        *entry.text = decoded;
    }
    return {};
}

// With --utf8 the texts to look up are UTF-8: each is spelled in
// Windows-1252 as a track list's names are (spell_in_windows1252: the Latin
// letters the code page lacks folded). An error text names one that is not
// UTF-8 or holds a character no spelling has.
std::string spell_text_options(host_options *options)
{
    if (!options->utf8)
        return {};
    struct named_text {
        const char *name;
        std::string *text;
    } texts[] = {
        {"--artist", &options->artist}, {"--album", &options->album}, {"--song", &options->song}};
    for (named_text &entry : texts) {
        std::string spelled;
        if (spell_in_windows1252(*entry.text, &spelled)) {
            *entry.text = spelled;
            continue;
        }
        return std::string(entry.name) + " " + escape_text(*entry.text) +
               (is_valid_utf8(*entry.text)
                    ? ": holds a character Windows-1252 cannot spell, even folded"
                    : ": is not UTF-8 (--utf8)");
    }
    return {};
}

// Loads the module and finds its export (natively through the platform
// layer's LoadLibraryA). Null with *error set on failure.
versegrab_fn load_module(const std::string &path, std::string *error)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        *error = "cannot load the module " + path;
        return nullptr;
    }
    FARPROC export_address = GetProcAddress(module, "versegrab");
    if (!export_address) {
        *error = "the module " + path + " has no export versegrab";
        return nullptr;
    }
    // Through void (*)(), the type GCC accepts as matching any function type,
    // since FARPROC names no arguments and versegrab_fn six.
    return reinterpret_cast<versegrab_fn>(reinterpret_cast<void (*)()>(export_address));
}

// The module's export while --time measures it; timed_versegrab calls it.
versegrab_fn timed_export = nullptr;

// Calls the module's export and prints "time: MICROSECONDS", the call alone
// on a monotonic clock (the status lines the module sets during it included).
int VERSEGRAB_CALL timed_versegrab(const void *settings, const char *folder, char *song,
                                   char *album, char *artist, void *dialog)
{
    long long start = monotonic_microseconds();
    int result = timed_export(settings, folder, song, album, artist, dialog);
    print_line("time", std::to_string(monotonic_microseconds() - start));
    return result;
}

// The single lookup of the options, --repeat times. Like a batch, it first
// removes the temporary files that ended lookups left in the folder.
int run_lookups(const host_options &options, const std::vector<unsigned char> &record,
                versegrab_fn versegrab, void *dialog)
{
    report_removed_temporaries(remove_stale_temporaries(options.folder, (int64_t)time(nullptr)));
    int result = 0;
    versegrab = watched_export(versegrab);
    for (int i = 0; i < options.repeat; i++) {
        show_lookup_start(dialog, 0, 0, options.artist, options.album, options.song);
        lookup_events_start();
        result = call_and_print_lookup(versegrab, record, options.folder, options.artist,
                                       options.album, options.song, dialog);
        const char *outcome = lookup_events_outcome_name(result);
        bool found = classify_lookup(result, lookup_events_last_status(),
                                     lookup_events_message_after_reading()) == outcome_found;
        std::string lyrics =
            lyrics_file_for(options.folder, options.artist, options.album, options.song);
        // Which not-written it was: the page stored but not turned into
        // lyrics (a full disk), so the next run fetches it again.
        bool page_left = false;
        if (found && page_left_unconverted(lyrics)) {
            outcome = outcome_name(outcome_not_written);
            found = false;
            page_left = true;
        } else if (strcmp(outcome, outcome_name(outcome_not_written)) == 0) {
            page_left = holds_unconverted_page(lyrics);
        }
        print_line("outcome", outcome);
        if (page_left)
            print_line("left", "page");
        show_lookup_lyrics(dialog, found ? lyrics : std::string());
        end_if_interrupted();
    }
    return result;
}

// What the batch of --tracks is told: the options, the record, the module.
batch_settings batch_settings_of(const host_options &options,
                                 const std::vector<unsigned char> &record, versegrab_fn versegrab,
                                 void *dialog)
{
    batch_settings settings;
    settings.folder = options.folder;
    settings.force = options.force;
    settings.retry_missed = options.retry_missed;
    settings.json = options.json;
    settings.against = options.against;
    settings.record = &record;
    settings.versegrab = versegrab;
    settings.dialog = dialog;
    return settings;
}

// The batch of --tracks after its list was read and prepared: every track,
// then the summary. 0 when every track ended with lyrics, else 4.
int run_track_batch(const host_options &options, const std::vector<unsigned char> &record,
                    versegrab_fn versegrab, void *dialog, const track_list &list)
{
    std::vector<track_outcome> outcomes =
        run_batch(batch_settings_of(options, record, watched_export(versegrab), dialog));
    bool all_with_lyrics = list.unspellable.empty() && list.untitled.empty();
    for (track_outcome outcome : outcomes)
        all_with_lyrics = all_with_lyrics && outcome_has_lyrics(outcome);
    return all_with_lyrics ? exit_found_or_done : exit_track_without_lyrics;
}

// What vghost runs once its command line is read: the settings record, and
// with --tracks the list's tracks.
struct host_run {
    host_options options;
    bool batch = false; // --tracks: a batch instead of single lookups
    std::vector<unsigned char> record;
    track_list list; // with --tracks
};

// The options that rules between options and the checks after parsing name.
struct declared_options {
    CLI::Option *artist, *album, *song, *repeat, *tracks, *utf8;
};

constexpr int go_on = -1; // from a step of run_host: no exit status yet

// Declares what to look up and how to reach the server, bound to *options.
void declare_lookup_options(CLI::App *app, host_options *options, declared_options *declared)
{
    app->add_option("--folder", options->folder,
                    "folder for the lyrics file, passed as given (end it with a backslash), "
                    "e.g. --folder 'C:\\lyrics\\'")
        ->required();
    declared->artist = app->add_option("--artist", options->artist,
                                       "artist (may be empty), e.g. --artist 'Mira Castell'");
    declared->album = app->add_option("--album", options->album,
                                      "album (may be empty), e.g. --album 'Rue des Etoiles'");
    declared->song = app->add_option("--song", options->song,
                                     "song title, needed unless --tracks, e.g. --song 'Cafe Noir'");
    app->add_option("--server-port", options->server_port,
                    "port of the lyrics server (0: 80), e.g. --server-port 8080");
    app->add_option("--proxy-host", options->proxy_host,
                    "HTTP proxy host (empty: no proxy), e.g. --proxy-host 127.0.0.1");
    app->add_option("--proxy-port", options->proxy_port,
                    "port of the proxy (0: 80), e.g. --proxy-port 8888");
    app->add_option("--proxy-user", options->proxy_user,
                    "proxy user (empty: no credentials), e.g. --proxy-user versegrab");
    app->add_option("--module", options->module,
                    std::string("the module to load (default: ") + default_module_name() +
                        " beside vghost), e.g. --module 'C:\\vg\\versegrab.dll'");
}

// Declares how the lookups run (the dialog, output, repeats, a batch),
// bound to *options, and the rules between these options and the others.
void declare_run_options(CLI::App *app, host_options *options, declared_options *declared)
{
    app->add_flag("--no-gui", options->no_gui,
                  "print message boxes to stderr and stdout and press OK at once");
    app->add_flag("--close-when-done", options->close_when_done,
                  "close the dialog when the lookups end instead of waiting until it is "
                  "closed, e.g. --close-when-done");
    app->add_flag("--print-shown", options->print_shown,
                  "at the end, print what the dialog shows (shown-status:, shown-lyrics:, ...), "
                  "e.g. --print-shown");
    app->add_flag("--escapes", options->escapes,
                  "decode \\\\ \\r \\n \\t \\xHH in the text options, e.g. --escapes --song "
                  "'Caf\\xE9 Noir'");
    declared->utf8 = app->add_flag(
        "--utf8", options->utf8,
        "--artist, --album and --song are UTF-8 (after --escapes): sent in Windows-1252 with "
        "the Latin letters it lacks folded, case kept; a text with a character it cannot spell "
        "is refused (exit status 2), e.g. --utf8 --escapes --song '\\xC5\\x81\\xC4\\x85ki' "
        "(sent as Laki)");
    declared->repeat = app->add_option("--repeat", options->repeat,
                                       "run the lookup this many times in one process, e.g. "
                                       "--repeat 3")
                           ->check(CLI::Range(1, 1000));
    app->add_flag("--time", options->time,
                  "print \"time: MICROSECONDS\" after each call of the module, the call alone");
    declared->tracks = app->add_option(
        "--tracks", options->tracks,
        "look up every track of FILE: tab-separated lines of artist, album and song, "
        "or of those and the audio file and its seconds (digits or empty; the path and the "
        "length only go to the summary) ('#' comments), a CUE sheet or a CD database (xmcd) entry; "
        "UTF-8, UTF-16 with its byte order "
        "mark, or Windows-1252. Prints \"track: N\" before each "
        "track's lines, progress on stderr, and a summary at the end (on Ctrl-C that of "
        "the tracks done, and \"interrupted after N of M tracks; K found\" on stderr), e.g. "
        "--tracks 'C:\\cd\\album.cue'");
    declared->tracks->excludes(declared->artist)
        ->excludes(declared->album)
        ->excludes(declared->song)
        ->excludes(declared->repeat)
        ->excludes(declared->utf8);
    app->add_flag("--force", options->force,
                  "with --tracks: fetch tracks whose lyrics file is there and songs the server "
                  "did not have in the last 24 hours (remembered in .versegrab-missed in the "
                  "folder)")
        ->needs(declared->tracks);
    app->add_flag(
           "--retry-missed", options->retry_missed,
           "with --tracks: look up again the songs the server did not have in the last 24 "
           "hours; tracks whose lyrics file is there are still skipped (unless --force), e.g. "
           "--retry-missed")
        ->needs(declared->tracks);
    app->add_flag("--json", options->json,
                  "with --tracks: print the summary as one line of JSON instead of the table")
        ->needs(declared->tracks);
    app->add_option("--against", options->against,
                    "with --tracks: what the lookups ask (a catalogue, a server), kept with each "
                    "miss in .versegrab-missed; a song missed against another (or, with this "
                    "option, against an unknown one) is asked again, e.g. --against "
                    "'server 127.0.0.1:8080'")
        ->needs(declared->tracks);
}

// The help's examples, after the options.
void add_examples(CLI::App *app)
{
    app->footer("Examples:\n"
                "  vghost --folder 'C:\\lyrics\\' --artist 'Mira Castell' --album 'Rue des "
                "Etoiles' --song 'Cafe Noir' --server-port 8080\n"
                "  VERSEGRAB_PROXY_PASSWORD=secret vghost --folder 'C:\\lyrics\\' --artist A "
                "--album B --song S --proxy-host 127.0.0.1 --proxy-port 8888 --proxy-user "
                "versegrab\n"
                "  vghost --no-gui --escapes --folder 'C:\\lyrics\\' --artist A --album B "
                "--song 'Caf\\xE9' --repeat 2 --time\n"
                "  vghost --no-gui --folder 'C:\\lyrics\\' --tracks 'C:\\cd\\album.cue' "
                "--force --json --module 'C:\\vg\\versegrab.dll'");
}

// Reads the command line into run->options and run->batch. go_on, or the
// exit status once CLI11 has printed the help, the version or what is wrong.
int parse_command_line(int argc, char **argv, host_run *run)
{
    CLI::App app{"vghost: calls versegrab.dll to look up the lyrics of one song, or with "
                 "--tracks of every track in a list.\n"
                 "The proxy password is read from the environment variable "
                 "VERSEGRAB_PROXY_PASSWORD.\n"
                 "Exit status: 0 for result 0, 1 for result -1, 2 for bad options, a text that "
                 "does not fit the settings record or (--utf8) cannot be spelled in "
                 "Windows-1252, or a track list that cannot be used, 3 when "
                 "the module cannot be loaded. With --tracks: 0 when every track ended with "
                 "lyrics (found or present), 4 when any did not. 130 when interrupted (Ctrl-C; "
                 "natively 128 + the signal for SIGTERM and SIGHUP).",
                 "vghost"};
    app.set_version_flag("--version", std::string("vghost ") + vghost_version,
                         "print the version and exit, e.g. --version");
    declared_options declared = {};
    declare_lookup_options(&app, &run->options, &declared);
    declare_run_options(&app, &run->options, &declared);
    add_examples(&app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        int status = app.exit(error);
        return status == 0 ? 0 : exit_usage;
    }
    run->batch = declared.tracks->count() > 0;
    // Without a song there is nothing to look up; an empty --song is a
    // deliberate text and goes to the module as given.
    if (!run->batch && declared.song->count() == 0) {
        fprintf(stderr, "vghost: --song is required (or --tracks FILE for a track list); "
                        "run with --help for more\n");
        return exit_usage;
    }
    return go_on;
}

// Decodes the text options, builds the settings record and, for a batch,
// reads the track list. go_on, or exit_usage once stderr says why not.
int prepare_run(host_run *run)
{
    std::string problem = decode_text_options(&run->options);
    if (problem.empty())
        problem = spell_text_options(&run->options);
    const char *password = getenv("VERSEGRAB_PROXY_PASSWORD");
    if (problem.empty())
        problem = build_settings_record(run->options, password ? password : "", &run->record);
    bool usable = problem.empty();
    if (usable && run->batch)
        usable = load_track_list(run->options.tracks, &run->list, &problem);
    if (!usable) {
        fprintf(stderr, "vghost: %s\n", problem.c_str());
        return exit_usage;
    }
    if (run->batch)
        prepare_batch(batch_settings_of(run->options, run->record, nullptr, nullptr), run->list);
    return go_on;
}

// The module's export that the lookups call: --module or the module beside
// vghost, wrapped to be timed with --time. Null once stderr says why not.
versegrab_fn export_to_call(const host_options &options)
{
    std::string module_path =
        options.module.empty() ? program_folder() + default_module_name() : options.module;
    std::string error;
    versegrab_fn versegrab = load_module(module_path, &error);
    if (!versegrab) {
        fprintf(stderr, "vghost: %s\n", error.c_str());
        return nullptr;
    }
    if (!options.time)
        return versegrab;
    timed_export = versegrab;
    return timed_versegrab;
}

// Runs the single lookups or the batch inside the host's dialog. The exit
// status.
int run_in_dialog(const host_run &run, versegrab_fn versegrab)
{
    host_dialog_options dialog_options;
    dialog_options.no_gui = run.options.no_gui;
    dialog_options.close_when_done = run.options.close_when_done;
    dialog_options.print_shown = run.options.print_shown;
    dialog_options.tracks = run.batch ? (int)run.list.tracks.size() : 0;
    int status = 0;
    bool dialog_made = run_in_host_dialog(
        dialog_options,
        [&](void *dialog) {
            if (run.batch)
                return run_track_batch(run.options, run.record, versegrab, dialog, run.list);
            int result = run_lookups(run.options, run.record, versegrab, dialog);
            print_line("loads", std::to_string(socket_library_loads_held()));
            return result == -1 ? exit_connection_failed : exit_found_or_done;
        },
        &status);
    if (!dialog_made) {
        fprintf(stderr, "vghost: cannot create the dialog window\n");
        return exit_no_module;
    }
    return status;
}

} // namespace

// Everything main does; an exception from the option set-up or the standard
// library is left to main, which reports it.
static int run_host(int argc, char **argv)
{
#ifdef _WIN32
    // Lines end in LF alone, as natively; bytes pass unchanged.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    host_run run;
    int status = parse_command_line(argc, argv, &run);
    if (status == go_on)
        status = prepare_run(&run);
    if (status != go_on)
        return status;
    versegrab_fn versegrab = export_to_call(run.options);
    if (!versegrab)
        return exit_no_module;
    return run_in_dialog(run, versegrab);
}

int main(int argc, char **argv)
{
    // From the start, Ctrl-C ends vghost with 130 and an "interrupted:" line;
    // a lookup that stores its page is let finish, one that waits for the
    // server is given up (lookup_watch.h). A batch adds its saving step and
    // writes its summary so far instead of the line.
    save_on_interrupt(nullptr, nullptr);
    try {
        return run_host(argc, argv);
    } catch (const std::exception &failure) {
        fprintf(stderr, "vghost: %s\n", failure.what());
        return exit_usage;
    }
}
