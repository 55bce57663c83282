// vghost on Windows: the dialog from vghost.rc on the main thread, the
// lookups on a worker of their own, and a CBT hook on the worker that prints
// every message box (and with --no-gui presses OK).
//
// Why a worker: the module blocks in its socket calls for up to the read
// timeout. On one thread the dialog could not repaint or answer its close
// button meanwhile, and a window uncovered during a lookup would stay blank.
//
// The module does not get the dialog itself but a status relay: a
// message-only window that the worker owns, with a child of the status
// control's ID (1094). The module's SetDlgItemTextA then calls the relay on
// the worker directly, which prints the status line (held with the lookup's
// other lines) and hands the text on to the dialog without waiting for it.
// Given the dialog, every text would be a message sent to the dialog's thread
// and the worker would wait for that thread to run, under load the larger
// part of a lookup. What the dialog shows is kept in shown_state: the worker
// writes a control's newest text there and posts one refresh, the dialog's
// thread sets the controls that changed. The module's message boxes have no
// owner and run their own loop on the worker.
#include "ui/host_ui.h"

#include "lookup/host_output.h"
#include "lookup/lookup_call.h"
#include "lookup/lookup_outcome.h"
#include "ui/vghost_dialog.h"

#include "versegrab.h"

#include <windows.h>

#include <commctrl.h>

#include <exception>
#include <string>

static_assert(VGHOST_STATUS == VERSEGRAB_STATUS_CONTROL_ID, "the module's status control");

namespace {

constexpr UINT lookups_done_message = WM_APP + 1; // posted by the worker at its end
constexpr UINT refresh_message = WM_APP + 2;      // posted by the worker: shown_state changed

// How long the lines of a blocked lookup wait before the dialog's thread
// writes them, and how often it looks.
constexpr int held_lines_wait_ms = 100;
constexpr UINT_PTR held_lines_timer = 1;

const char relay_class_name[] = "vghost_status_relay";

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

// The dialog's texts as the lookups set them, newest only; guarded by
// shown_lock, since the worker writes and the dialog's thread reads.
struct shown_control {
    int id;
    std::string text;
    bool changed;
};
struct shown_texts {
    shown_control controls[6] = {{VGHOST_ARTIST, {}, false}, {VGHOST_ALBUM, {}, false},
                                 {VGHOST_SONG, {}, false},   {VGHOST_TRACK, {}, false},
                                 {VGHOST_STATUS, {}, false}, {VGHOST_LYRICS, {}, false}};
    int progress = 0;
    bool progress_changed = false;
    bool refresh_posted = false; // a refresh_message is on its way
} shown_state;
SRWLOCK shown_lock = SRWLOCK_INIT;
HWND shown_dialog; // where shown_state goes; set before the worker starts
HWND relay_status; // the relay's status control, on the worker

// Posts one refresh for every change until the dialog's thread takes them.
// Called with shown_lock held.
void ask_for_refresh()
{
    if (!shown_state.refresh_posted)
        shown_state.refresh_posted = PostMessageA(shown_dialog, refresh_message, 0, 0) != 0;
}

// On the worker: the control's newest text, shown at the next refresh.
void show_text(int id, const std::string &text)
{
    AcquireSRWLockExclusive(&shown_lock);
    for (shown_control &control : shown_state.controls)
        if (control.id == id) {
            control.text = text;
            control.changed = true;
        }
    ask_for_refresh();
    ReleaseSRWLockExclusive(&shown_lock);
}

void show_progress(int position)
{
    AcquireSRWLockExclusive(&shown_lock);
    shown_state.progress = position;
    shown_state.progress_changed = true;
    ask_for_refresh();
    ReleaseSRWLockExclusive(&shown_lock);
}

// On the dialog's thread: sets the controls whose texts changed. The texts
// are taken out under the lock and set after it, so the worker never waits
// for a control's repaint.
void refresh_dialog(HWND dialog)
{
    shown_control taken[sizeof shown_state.controls / sizeof shown_state.controls[0]];
    AcquireSRWLockExclusive(&shown_lock);
    size_t count = 0;
    for (shown_control &control : shown_state.controls)
        if (control.changed) {
            taken[count].id = control.id;
            taken[count++].text.swap(control.text);
            control.changed = false;
        }
    int progress = shown_state.progress_changed ? shown_state.progress : -1;
    shown_state.progress_changed = false;
    shown_state.refresh_posted = false;
    ReleaseSRWLockExclusive(&shown_lock);
    for (size_t i = 0; i < count; i++)
        SetDlgItemTextA(dialog, taken[i].id, taken[i].text.c_str());
    if (progress >= 0)
        SendDlgItemMessageA(dialog, VGHOST_PROGRESS, PBM_SETPOS, progress, 0);
}

// The relay's status control: each text the module sets is printed and
// handed on to the dialog.
LRESULT CALLBACK relay_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_SETTEXT && window == relay_status) {
        const char *text = lparam ? reinterpret_cast<const char *>(lparam) : "";
        print_line("status", text);
        lookup_events_status(text);
        show_text(VGHOST_STATUS, text);
        return TRUE;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// Makes the relay on the calling thread: a message-only window (no broadcast
// reaches it, so a worker blocked in the module holds up no other program)
// with the status control as its child. Null when it cannot be made.
HWND make_status_relay()
{
    WNDCLASSA relay_class = {};
    relay_class.lpfnWndProc = relay_proc;
    relay_class.hInstance = GetModuleHandleA(nullptr);
    relay_class.lpszClassName = relay_class_name;
    if (!RegisterClassA(&relay_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    HWND relay = CreateWindowExA(0, relay_class_name, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 relay_class.hInstance, nullptr);
    if (!relay)
        return nullptr;
    relay_status = CreateWindowExA(0, relay_class_name, "", WS_CHILD, 0, 0, 0, 0, relay,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(VGHOST_STATUS)),
                                   relay_class.hInstance, nullptr);
    if (!relay_status) {
        DestroyWindow(relay);
        return nullptr;
    }
    return relay;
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
    case refresh_message:
        refresh_dialog(dialog);
        return TRUE;
    case WM_TIMER:
        if (wparam == held_lines_timer)
            write_lines_held_for(held_lines_wait_ms);
        return TRUE;
    case lookups_done_message:
        // Posted after the worker's last refresh, so this one finds nothing
        // new unless a refresh could not be posted.
        refresh_dialog(dialog);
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
    bool relay_made;
    int status;
    std::exception_ptr failure;
};

// The worker: makes the relay it hands to the lookups, runs them and
// destroys the relay again (a window goes with the thread that made it).
DWORD WINAPI run_lookups_thread(void *argument)
{
    lookups_work *work = static_cast<lookups_work *>(argument);
    HWND relay = make_status_relay();
    work->relay_made = relay != nullptr;
    if (relay) {
        cbt_hook = SetWindowsHookExA(WH_CBT, cbt_proc, nullptr, GetCurrentThreadId());
        try {
            work->status = (*work->lookups)(relay);
        } catch (...) {
            work->failure = std::current_exception();
        }
        if (cbt_hook)
            UnhookWindowsHookEx(cbt_hook);
        DestroyWindow(relay);
    }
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
    int length = GetWindowTextA(window, text.data(), (int)text.size());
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
    lookups_work work = {&lookups, dialog, false, 0, nullptr};
    shown_dialog = dialog;
    lookups_running = true;
    close_requested = false;
    HANDLE worker = CreateThread(nullptr, 0, run_lookups_thread, &work, 0, nullptr);
    if (!worker) {
        DestroyWindow(dialog);
        return false;
    }
    // Writes the lines of a lookup that blocks, so its progress shows.
    SetTimer(dialog, held_lines_timer, held_lines_wait_ms, nullptr);
    pump_messages(dialog, [] { return !lookups_running; });
    KillTimer(dialog, held_lines_timer);
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    if (!work.relay_made) {
        DestroyWindow(dialog);
        return false;
    }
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

// Both are called on the worker with the relay; what they show goes to the
// dialog through shown_state.
void show_lookup_start(void *, int number, int total, const std::string &artist,
                       const std::string &album, const std::string &song)
{
    show_text(VGHOST_ARTIST, artist);
    show_text(VGHOST_ALBUM, album);
    show_text(VGHOST_SONG, song);
    if (total > 0) {
        show_text(VGHOST_TRACK, std::to_string(number) + " of " + std::to_string(total));
        show_progress(number);
    }
    show_text(VGHOST_LYRICS, std::string());
}

void show_lookup_lyrics(void *, const std::string &path)
{
    show_text(VGHOST_LYRICS, path.empty() ? std::string() : shown_lyrics_text(path));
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
