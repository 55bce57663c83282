// vghost on Windows: the dialog from vghost.rc, whose status control (ID
// 1094) is subclassed so each text the module sets is printed at once, and a
// CBT hook on the lookups' thread that prints every message box (and with
// --no-gui presses OK). The dialog runs on the main thread, the lookups on a
// worker of their own.
//
// Why a worker: the module blocks in its socket calls for up to the read
// timeout. On one thread the dialog could not repaint or answer its close
// button meanwhile, and a window uncovered during a lookup would stay blank.
// With the dialog's thread pumping messages, the module's SetDlgItemTextA from
// the worker is a sent message that the dialog's thread handles (the status
// is printed there, while the worker waits for it), and the module's message
// boxes, which have no owner, run their own loop on the worker.
#include "host_ui.h"

#include "host_output.h"
#include "lookup_call.h"
#include "lookup_outcome.h"
#include "vghost_dialog.h"

#include "versegrab.h"

#include <windows.h>

#include <commctrl.h>

#include <exception>

static_assert(VGHOST_STATUS == VERSEGRAB_STATUS_CONTROL_ID, "the module's status control");

namespace {

constexpr UINT lookups_done_message = WM_APP + 1; // posted by the worker at its end

WNDPROC original_status_proc;
HHOOK cbt_hook;
bool dismiss_boxes;
HWND shown_box; // the message box open now, printed already

// The dialog's state, touched only on the dialog's thread.
bool lookups_running;
bool close_requested;

// The message box's text control: 0xFFFF on Windows, 100 in Wine's own dialog.
const int message_text_ids[] = {0xFFFF, 100};
constexpr int box_text_size = 1024;    // the module's texts stay below 256 bytes
constexpr int status_text_size = 1024; // the module's status texts stay within 260 bytes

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

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        // The close button, Esc and the caption's close box all come here.
        // A lookup cannot be stopped inside the module, so a close asked for
        // meanwhile closes the dialog when the lookups end.
        if (LOWORD(wparam) == IDCANCEL) {
            close_requested = true;
            if (lookups_running) {
                HWND button = GetDlgItem(dialog, IDCANCEL);
                SetWindowTextA(button, "Closes when done");
                EnableWindow(button, FALSE);
            }
            return TRUE;
        }
        return FALSE;
    case lookups_done_message:
        lookups_running = false;
        return TRUE;
    default:
        return FALSE;
    }
}

// The work handed to the worker thread and what it came to.
struct lookups_work {
    const std::function<int(void *dialog)> *lookups;
    HWND dialog;
    int status;
    std::exception_ptr failure;
};

DWORD WINAPI run_lookups_thread(void *argument)
{
    lookups_work *work = static_cast<lookups_work *>(argument);
    cbt_hook = SetWindowsHookExA(WH_CBT, cbt_proc, nullptr, GetCurrentThreadId());
    try {
        work->status = (*work->lookups)(work->dialog);
    } catch (...) {
        work->failure = std::current_exception();
    }
    if (cbt_hook)
        UnhookWindowsHookEx(cbt_hook);
    PostMessageA(work->dialog, lookups_done_message, 0, 0);
    return 0;
}

// Handles the dialog's messages until done() holds or the queue ends.
void pump_messages(HWND dialog, const std::function<bool()> &done)
{
    MSG message;
    while (!done() && GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

std::string window_text(HWND window)
{
    std::string text(GetWindowTextLengthA(window) + 1, '\0');
    int length = GetWindowTextA(window, &text[0], (int)text.size());
    text.resize(length > 0 ? length : 0);
    return text;
}

void print_shown(HWND dialog, int tracks)
{
    print_line("shown-artist", window_text(GetDlgItem(dialog, VGHOST_ARTIST)));
    print_line("shown-album", window_text(GetDlgItem(dialog, VGHOST_ALBUM)));
    print_line("shown-song", window_text(GetDlgItem(dialog, VGHOST_SONG)));
    if (tracks > 0)
        print_line("shown-track", window_text(GetDlgItem(dialog, VGHOST_TRACK)));
    char status[status_text_size] = {};
    GetDlgItemTextA(dialog, VGHOST_STATUS, status, sizeof status);
    print_line("shown-status", status);
    print_line("shown-lyrics", window_text(GetDlgItem(dialog, VGHOST_LYRICS)));
}

HWND create_dialog(const host_dialog_options &options)
{
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    if (!InitCommonControlsEx(&controls))
        return nullptr;
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(VGHOST_DIALOG),
                                     nullptr, dialog_proc, 0);
    if (!dialog)
        return nullptr;
    HWND status = GetDlgItem(dialog, VGHOST_STATUS);
    original_status_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(status_proc)));
    if (options.tracks > 0) {
        SendDlgItemMessageA(dialog, VGHOST_PROGRESS, PBM_SETRANGE32, 0, options.tracks);
        for (int id : {VGHOST_TRACK_LABEL, VGHOST_TRACK, VGHOST_PROGRESS})
            ShowWindow(GetDlgItem(dialog, id), SW_SHOWNA);
    }
    return dialog;
}

} // namespace

bool run_in_host_dialog(const host_dialog_options &options,
                        const std::function<int(void *dialog)> &lookups, int *status)
{
    HWND dialog = create_dialog(options);
    if (!dialog)
        return false;
    dismiss_boxes = options.no_gui;
    if (!options.no_gui) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        UpdateWindow(dialog);
    }
    lookups_work work = {&lookups, dialog, 0, nullptr};
    lookups_running = true;
    close_requested = false;
    HANDLE worker = CreateThread(nullptr, 0, run_lookups_thread, &work, 0, nullptr);
    if (!worker) {
        DestroyWindow(dialog);
        return false;
    }
    pump_messages(dialog, [] { return !lookups_running; });
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    if (options.print_shown) {
        // Paint what the lookups left before telling what is shown, so a
        // screenshot taken after these lines shows it.
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        print_shown(dialog, options.tracks);
    }
    if (!options.no_gui && !options.close_when_done && !work.failure) {
        EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
        SetDlgItemTextA(dialog, IDCANCEL, "Close");
        pump_messages(dialog, [] { return close_requested; });
    }
    DestroyWindow(dialog);
    if (work.failure)
        std::rethrow_exception(work.failure);
    *status = work.status;
    return true;
}

void show_lookup_start(void *dialog, int number, int total, const std::string &artist,
                       const std::string &album, const std::string &song)
{
    HWND window = static_cast<HWND>(dialog);
    SetDlgItemTextA(window, VGHOST_ARTIST, artist.c_str());
    SetDlgItemTextA(window, VGHOST_ALBUM, album.c_str());
    SetDlgItemTextA(window, VGHOST_SONG, song.c_str());
    if (total > 0) {
        std::string track = std::to_string(number) + " of " + std::to_string(total);
        SetDlgItemTextA(window, VGHOST_TRACK, track.c_str());
        SendDlgItemMessageA(window, VGHOST_PROGRESS, PBM_SETPOS, number, 0);
    }
    SetDlgItemTextA(window, VGHOST_LYRICS, "");
}

void show_lookup_lyrics(void *dialog, const std::string &path)
{
    std::string text = path.empty() ? std::string() : shown_lyrics_text(path);
    SetDlgItemTextA(static_cast<HWND>(dialog), VGHOST_LYRICS, text.c_str());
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
