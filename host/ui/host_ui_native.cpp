// vghost natively: the platform layer hands the module's status texts and
// message boxes to these sinks, which print them as the Windows host does; the
// dialog is a record of what its controls would show, so --print-shown reads
// the same natively.
#include "ui/host_ui.h"

#include "lookup/host_output.h"
#include "lookup/lookup_call.h"
#include "lookup/lookup_outcome.h"

#include "platform/native_host_hooks.h"
#include "platform/win32_api.h"
#include "versegrab.h"

#include <limits.h>
#include <unistd.h>

namespace {

// What the Windows dialog's controls would hold; its address is the dialog
// handle the module is given.
struct shown_texts {
    std::string artist, album, song, track, status, lyrics;
} shown;
bool no_gui_mode; // message lines go to stderr too

void print_status(void *, int control_id, const char *text)
{
    if (control_id == VERSEGRAB_STATUS_CONTROL_ID) {
        print_line("status", text ? text : "");
        lookup_events_status(text);
        shown.status = text ? text : "";
    }
}

void print_message(const char *caption, const char *text, unsigned, void *)
{
    print_message_line(caption, text, no_gui_mode);
    lookup_events_message_box();
}

} // namespace

bool run_in_host_dialog(const host_dialog_options &options,
                        const std::function<int(void *dialog)> &lookups, int *status)
{
    no_gui_mode = options.no_gui;
    shown = shown_texts();
    platform_set_sinks(print_status, print_message);
    try {
        *status = lookups(&shown);
    } catch (...) {
        platform_set_sinks(nullptr, nullptr);
        throw;
    }
    platform_set_sinks(nullptr, nullptr);
    if (options.print_shown) {
        print_line("shown-artist", shown.artist);
        print_line("shown-album", shown.album);
        print_line("shown-song", shown.song);
        if (options.tracks > 0)
            print_line("shown-track", shown.track);
        print_line("shown-status", shown.status);
        print_line("shown-lyrics", shown.lyrics);
    }
    return true;
}

void show_lookup_start(void *, int number, int total, const std::string &artist,
                       const std::string &album, const std::string &song)
{
    shown.artist = artist;
    shown.album = album;
    shown.song = song;
    if (total > 0)
        shown.track = std::to_string(number) + " of " + std::to_string(total);
    shown.lyrics.clear();
}

void show_lookup_lyrics(void *, const std::string &path)
{
    shown.lyrics = path.empty() ? std::string() : shown_lyrics_text(path);
}

std::string program_folder()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string folder(path, length > 0 ? (size_t)length : 0);
    size_t separator = folder.rfind('/');
    return separator == std::string::npos ? std::string() : folder.substr(0, separator + 1);
}

const char *default_module_name()
{
    return "versegrab.so";
}

int socket_library_loads_held()
{
    return platform_loads_held("gensck32.dll");
}
