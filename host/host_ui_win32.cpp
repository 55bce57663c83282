// vghost on Windows: a real window holding a static control with ID 1094,
// subclassed so each text the module sets is printed at once, and a CBT hook on
// the host's thread that prints every message box (and with --no-gui presses OK).
#include "host_ui.h"

#include "host_output.h"
#include "lookup_outcome.h"

#include "versegrab.h"

#include <windows.h>

namespace {

const char dialog_class[] = "vghost_dialog";
WNDPROC original_status_proc;
HHOOK cbt_hook;
bool dismiss_boxes;
HWND shown_box; // the message box open now, printed already

// The message box's text control: 0xFFFF on Windows, 100 in Wine's own dialog.
const int message_text_ids[] = {0xFFFF, 100};
constexpr int box_text_size = 1024; // the module's texts stay below 256 bytes

LRESULT CALLBACK status_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_SETTEXT) {
        const char *text = lparam ? reinterpret_cast<const char *>(lparam) : "";
        print_line("status", text);
        lookup_events_status(text);
    }
    return CallWindowProcA(original_status_proc, window, message, wparam, lparam);
}

// Wine also reports the activation of other processes' windows on the shared
// desktop to a thread's CBT hook; only this thread's own boxes are ours.
bool is_own_message_box(HWND window)
{
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId())
        return false;
    char class_name[16] = {};
    GetClassNameA(window, class_name, sizeof class_name);
    return lstrcmpA(class_name, "#32770") == 0;
}

LRESULT CALLBACK cbt_proc(int code, WPARAM wparam, LPARAM lparam)
{
    HWND window = reinterpret_cast<HWND>(wparam);
    if (code == HCBT_DESTROYWND && window == shown_box)
        shown_box = nullptr;
    // A box can be activated more than once (another window took the focus
    // meanwhile); it is printed and answered once.
    if (code == HCBT_ACTIVATE && window != shown_box && is_own_message_box(window)) {
        shown_box = window;
        char caption[box_text_size] = {};
        char text[box_text_size] = {};
        GetWindowTextA(window, caption, sizeof caption);
        for (int id : message_text_ids)
            if (!text[0])
                GetDlgItemTextA(window, id, text, sizeof text);
        print_message_line(caption, text, dismiss_boxes);
        lookup_events_message_box();
        if (dismiss_boxes)
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    return CallNextHookEx(cbt_hook, code, wparam, lparam);
}

} // namespace

void *open_host_dialog(bool no_gui)
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = instance;
    window_class.lpszClassName = dialog_class;
    RegisterClassA(&window_class);
    HWND dialog = CreateWindowExA(0, dialog_class, "vghost", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 480, 120, nullptr, nullptr, instance, nullptr);
    if (!dialog)
        return nullptr;
    HWND status =
        CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 8, 8, 460, 24, dialog,
                        reinterpret_cast<HMENU>(VERSEGRAB_STATUS_CONTROL_ID), instance, nullptr);
    if (!status)
        return nullptr;
    original_status_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(status_proc)));
    if (!no_gui)
        ShowWindow(dialog, SW_SHOWNORMAL);
    dismiss_boxes = no_gui;
    cbt_hook = SetWindowsHookExA(WH_CBT, cbt_proc, nullptr, GetCurrentThreadId());
    return dialog;
}

void close_host_dialog(void *dialog)
{
    if (cbt_hook)
        UnhookWindowsHookEx(cbt_hook);
    DestroyWindow(static_cast<HWND>(dialog));
}

std::string program_folder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length < sizeof path ? length : 0);
    size_t separator = folder.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : folder.substr(0, separator + 1);
}

const char *default_module_name()
{
    return "versegrab.dll";
}

int socket_library_loads_held()
{
    constexpr int most_loads = 10000; // far more than any run takes; ends a runaway loop
    int loads = 0;
    while (loads < most_loads) {
        HMODULE library = GetModuleHandleA("gensck32.dll");
        if (!library)
            break;
        FreeLibrary(library);
        loads++;
    }
    return loads;
}
