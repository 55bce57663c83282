// What vghost needs of its platform: a dialog with the status control whose
// texts are printed as they are set, message boxes printed (and with no_gui
// dismissed at once), where the module lies, and the loads of gensck32.dll held.
#pragma once

#include <functional>
#include <string>

struct host_dialog_options {
    bool no_gui = false;          // no window shown; message boxes answered at once
    bool close_when_done = false; // close as soon as the lookups end
    bool print_shown = false;     // print what the controls show once the lookups end
    int tracks = 0;               // a batch of this many tracks, 0 for single lookups
};

// Opens the dialog and runs lookups with the handle to give the module and
// the show_ functions below. On Windows the dialog lives on this thread and
// lookups runs on a thread of its own, so the window keeps painting and
// answering while the module blocks; the handle there is the worker's relay
// of the status control, which shows each text in the dialog without waiting
// for the dialog's thread. Afterwards, with
// print_shown, prints "shown-artist:", "shown-album:", "shown-song:",
// "shown-track:" (batches), "shown-status:" and "shown-lyrics:" lines with
// what the controls hold; then, with the window shown and not
// close_when_done, waits until it is closed. False when the dialog cannot be
// made (lookups did not run), else true with lookups' value in *status. An
// exception from lookups is passed on here once the dialog is closed.
bool run_in_host_dialog(const host_dialog_options &options,
                        const std::function<int(void *dialog)> &lookups, int *status);
// Shows the lookup that starts now: its texts and, in a batch, "track N of
// TOTAL" with the progress bar at N; clears the lyrics box.
void show_lookup_start(void *dialog, int number, int total, const std::string &artist,
                       const std::string &album, const std::string &song);
// Shows the text of the lyrics file at path in the lyrics box as the file
// holds it (CR LF, tags and paragraph marks); an empty path clears the box.
void show_lookup_lyrics(void *dialog, const std::string &path);
// The folder of the running vghost, with a trailing separator.
std::string program_folder();
// The module's file name for this platform ("versegrab.dll" / "versegrab.so").
const char *default_module_name();
// Loads of gensck32.dll still held by this process. On Windows counting them
// releases them, so call it once per lookup, after it.
int socket_library_loads_held();
