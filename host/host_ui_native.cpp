// vghost natively: the platform layer hands the module's status texts and
// message boxes to these sinks, which print them as the Windows host does.
#include "host_ui.h"

#include "host_output.h"
#include "lookup_outcome.h"

#include "platform/native_host_hooks.h"
#include "platform/win32_api.h"
#include "versegrab.h"

#include <limits.h>
#include <unistd.h>

namespace {

int dialog_token; // its address is the dialog handle the module is given
bool no_gui_mode; // message lines go to stderr too

void print_status(void *, int control_id, const char *text)
{
    if (control_id == VERSEGRAB_STATUS_CONTROL_ID) {
        print_line("status", text ? text : "");
        lookup_events_status(text);
    }
}

void print_message(const char *caption, const char *text, unsigned, void *)
{
    print_message_line(caption, text, no_gui_mode);
    lookup_events_message_box();
}

} // namespace

void *open_host_dialog(bool no_gui)
{
    no_gui_mode = no_gui;
    platform_set_sinks(print_status, print_message);
    return &dialog_token;
}

void close_host_dialog(void *)
{
    platform_set_sinks(nullptr, nullptr);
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
