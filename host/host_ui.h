// What vghost needs of its platform: a dialog with the status control whose
// texts are printed as they are set, message boxes printed (and with no_gui
// dismissed at once), where the module lies, and the loads of gensck32.dll held.
#pragma once

#include <string>

// Opens the dialog; returns its handle for versegrab, or null on failure.
void *open_host_dialog(bool no_gui);
void close_host_dialog(void *dialog);
// The folder of the running vghost, with a trailing separator.
std::string program_folder();
// The module's file name for this platform ("versegrab.dll" / "versegrab.so").
const char *default_module_name();
// Loads of gensck32.dll still held by this process. On Windows counting them
// releases them, so call it once, at the end.
int socket_library_loads_held();
