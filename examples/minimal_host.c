/* minimal_host: a complete host of versegrab.dll in plain C, the one to copy.
 * It loads the module, fills the settings record, gives the module a small
 * dialog with the status control, prints every progress text as it comes,
 * dismisses the module's message boxes as a batch host must, calls versegrab
 * once, tells the outcomes apart and frees what a failed connection left.
 *
 *   minimal_host [--no-dialog] [--server-port N] [--proxy HOST PORT USER]
 *                FOLDER ARTIST ALBUM SONG
 *
 * FOLDER ends in a backslash. The proxy password comes from the environment
 * variable VERSEGRAB_PROXY_PASSWORD. The texts are taken from the wide
 * command line in Windows-1252, whatever the process's code page. It prints
 * "status: " lines in order, "message: " and "box: " lines for each message
 * box, then "result: ", "outcome: " (the header's name of the outcome, or
 * "unknown"), "lyrics: " and "library loads: ", then the lyrics file when the
 * song was found. Exit status: 0 lyrics found, 1 any other outcome, 2 usage,
 * 3 the module cannot be loaded or no window can be made.
 */
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "versegrab.h"

/* The host's settings record. Its size is the host's choice; the module reads
 * no byte at or past versegrab_settings_read_size, and the field sizes of the
 * header fit a record of exactly that size. */
static unsigned char settings[versegrab_settings_read_size];

/* The texts the module may shorten in place (it removes " ? * : \ / < > |). */
static char artist[256], album[256], song[256];
static char folder[MAX_PATH];

static HWND dialog;         /* null with --no-dialog */
static HWND status_control; /* the control 1094 of the host's window */
static WNDPROC status_proc_before;
static HHOOK box_hook;        /* dismisses the module's message boxes */
static int boxes_during_page; /* boxes shown while the status read "Reading: " */

/* Converts a text of the wide command line into code_page; 0 when it does not
 * fit size bytes with its terminator or holds a character the code page has
 * not (no best-fit guess: "é" must not become "e"). */
static int narrow(const wchar_t *text, UINT code_page, char *out, int size)
{
    BOOL lossy = FALSE;
    /* A UTF-8 code page (possible for CP_ACP) takes neither the flag nor the
     * report of a default character, and loses nothing. */
    int utf8 = code_page == CP_UTF8 || (code_page == CP_ACP && GetACP() == CP_UTF8);
    int written = WideCharToMultiByte(code_page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, text, -1, out,
                                      size, NULL, utf8 ? NULL : &lossy);
    return written > 0 && !lossy;
}

/* Puts a Windows-1252 text into a field of the record; 0 when it does not
 * fit the field or the code page. */
static int put_text(int offset, int size, const wchar_t *text)
{
    return narrow(text, 1252, (char *)settings + offset, size);
}

/* The ports are unaligned little-endian 32-bit integers; 0 means 80. */
static void put_port(int offset, long port)
{
    unsigned long bits = (unsigned long)port;
    int i;
    for (i = 0; i < 4; i++)
        settings[offset + i] = (unsigned char)(bits >> (8 * i));
}

static int status_starts_with(const char *prefix)
{
    char text[260] = "";
    GetDlgItemTextA(dialog, VERSEGRAB_STATUS_CONTROL_ID, text, sizeof text);
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* The module's SetDlgItemTextA sends WM_SETTEXT to the status control and
 * waits for it, so the control's own procedure sees every text in order;
 * reading the control after the call would give only the last. */
static LRESULT CALLBACK status_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_SETTEXT && lparam) {
        printf("status: %s\n", (const char *)lparam);
        fflush(stdout);
    }
    return CallWindowProcA(status_proc_before, window, message, wparam, lparam);
}

/* The text control of a message box: 0xFFFF on Windows and under Wine 8,
 * where a box has no control 100; old Wine releases used 100. Returns the
 * control that held the text, 0 when none did. */
static int box_text(HWND box, char *text, int size)
{
    static const int text_controls[] = {0xFFFF, 100};
    size_t i;
    for (i = 0; i < sizeof text_controls / sizeof text_controls[0]; i++)
        if (GetDlgItemTextA(box, text_controls[i], text, size))
            return text_controls[i];
    return 0;
}

/* Message boxes are modal and block the lookup until dismissed, with or
 * without a dialog. They have no owner, so a host that runs without a user
 * finds them by thread: it watches its own thread's windows with a CBT hook
 * and presses OK on each box as it is activated, after printing its text. */
static LRESULT CALLBACK box_proc(int code, WPARAM wparam, LPARAM lparam)
{
    HWND window = (HWND)wparam;
    char class_name[16] = "";
    if (code == HCBT_ACTIVATE && GetWindowThreadProcessId(window, NULL) == GetCurrentThreadId() &&
        GetClassNameA(window, class_name, sizeof class_name) && strcmp(class_name, "#32770") == 0) {
        char caption[256] = "", text[256] = "";
        int control = box_text(window, text, sizeof text);
        GetWindowTextA(window, caption, sizeof caption);
        printf("message: %s: %s\n", caption, text);
        printf("box: text control %d, %s\n", control,
               GetWindow(window, GW_OWNER) ? "owned" : "no owner");
        fflush(stdout);
        if (dialog && status_starts_with(VERSEGRAB_STATUS_READING))
            boxes_during_page++;
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    return CallNextHookEx(box_hook, code, wparam, lparam);
}

/* A hidden window holding a static control with the ID 1094, where the module
 * sets its progress texts. A host with a visible dialog puts the control in
 * it instead. It is made also with --no-dialog: when no window can be made
 * (under Wine, a prefix with neither a display nor the null graphics driver),
 * no message box can be shown either, and a failed connection would return
 * -1 with nothing shown. */
static HWND make_window(void)
{
    HWND window = CreateWindowExA(0, "STATIC", "minimal_host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 400, 80, NULL, NULL, NULL, NULL);
    if (!window)
        return NULL;
    status_control = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 4, 4, 380, 20, window,
                                     (HMENU)(INT_PTR)VERSEGRAB_STATUS_CONTROL_ID, NULL, NULL);
    if (!status_control)
        return NULL;
    status_proc_before =
        (WNDPROC)SetWindowLongPtrA(status_control, GWLP_WNDPROC, (LONG_PTR)status_proc);
    return window;
}

/* The header's outcome table, one element per row: its name, the result,
 * what it asks of the message boxes during the page, and the texts the last
 * status may start with ("" fits any), ended by a null. */
struct outcome_row {
    const char *name;
    int result;
    int box;
    const char *statuses[8];
};
#define OUTCOME_ROW(id, name, result, box, meaning, ...) {name, result, box, {__VA_ARGS__, NULL}},
static const struct outcome_row outcome_rows[] = {VERSEGRAB_OUTCOMES(OUTCOME_ROW)};
#undef OUTCOME_ROW

static int boxes_fit(int box)
{
    if (box == VERSEGRAB_BOX_NONE)
        return boxes_during_page == 0;
    if (box == VERSEGRAB_BOX_DURING_PAGE)
        return boxes_during_page > 0;
    return 1;
}

static int row_fits(const struct outcome_row *row, int result)
{
    size_t i;
    if (row->result != result || !boxes_fit(row->box))
        return 0;
    for (i = 0; row->statuses[i]; i++)
        if (status_starts_with(row->statuses[i]))
            return 1;
    return 0;
}

/* The name of the one row that fits the lookup: the result, the last status
 * text and whether a message box came during the page. Without a dialog
 * there is no status, and a result of 0 fits found, not found, refused and
 * the others alike. */
static const char *outcome_of(int result)
{
    size_t i;
    if (!dialog && result == 0)
        return "unknown";
    for (i = 0; i < sizeof outcome_rows / sizeof outcome_rows[0]; i++)
        if (row_fits(&outcome_rows[i], result))
            return outcome_rows[i].name;
    return "unknown";
}

/* A failed connection (or close) leaves a load of gensck32.dll that outlives
 * versegrab.dll; the host gives each back. Returns how many there were. */
static int free_socket_library_loads(void)
{
    int loads = 0;
    HMODULE library;
    while (loads < 10000 && (library = GetModuleHandleA("gensck32.dll")) != NULL) {
        FreeLibrary(library);
        loads++;
    }
    return loads;
}

static void print_file(const char *path)
{
    char block[4096];
    size_t length;
    FILE *file = fopen(path, "rb");
    if (!file)
        return;
    while ((length = fread(block, 1, sizeof block, file)) > 0)
        fwrite(block, 1, length, stdout);
    fclose(file);
}

static int usage(const char *problem)
{
    if (problem)
        fprintf(stderr, "minimal_host: %s does not fit its field or is not Windows-1252\n",
                problem);
    fprintf(stderr, "usage: minimal_host [--no-dialog] [--server-port N] "
                    "[--proxy HOST PORT USER] FOLDER ARTIST ALBUM SONG\n"
                    "  The proxy password is read from the environment variable\n"
                    "  VERSEGRAB_PROXY_PASSWORD. --no-dialog passes a null dialog, but the\n"
                    "  hidden window is still made: without a window no message box can be\n"
                    "  shown either.\n");
    return 2;
}

/* The options and texts of the command line into the record and the texts.
 * The artist, album and song go to the server in Windows-1252; the folder is
 * a path for the ANSI file functions, so it takes the process's code page.
 * Returns 0, or the exit status of a usage error. */
static int take_arguments(int argc, wchar_t **argv, int *use_dialog)
{
    wchar_t password[versegrab_proxy_password_size + 1] = L"";
    const DWORD password_room = sizeof password / sizeof password[0];
    int arg = 1;
    if (GetEnvironmentVariableW(L"VERSEGRAB_PROXY_PASSWORD", password, password_room) >=
        password_room)
        return usage("VERSEGRAB_PROXY_PASSWORD");
    for (; arg < argc && wcsncmp(argv[arg], L"--", 2) == 0; arg++) {
        if (wcscmp(argv[arg], L"--no-dialog") == 0) {
            *use_dialog = 0;
        } else if (wcscmp(argv[arg], L"--server-port") == 0 && arg + 1 < argc) {
            put_port(versegrab_server_port_offset, wcstol(argv[++arg], NULL, 10));
        } else if (wcscmp(argv[arg], L"--proxy") == 0 && arg + 3 < argc) {
            /* Copied with the header's sizes, which fit the smallest record. */
            if (!put_text(versegrab_proxy_host_offset, versegrab_proxy_host_size, argv[arg + 1]))
                return usage("the proxy host");
            if (!put_text(versegrab_proxy_user_offset, versegrab_proxy_user_size, argv[arg + 3]))
                return usage("the proxy user");
            if (!put_text(versegrab_proxy_password_offset, versegrab_proxy_password_size, password))
                return usage("VERSEGRAB_PROXY_PASSWORD");
            put_port(versegrab_proxy_port_offset, wcstol(argv[arg + 2], NULL, 10));
            arg += 3;
        } else {
            return usage(NULL);
        }
    }
    if (argc - arg != 4)
        return usage(NULL);
    if (!narrow(argv[arg], CP_ACP, folder, sizeof folder))
        return usage("FOLDER");
    if (!narrow(argv[arg + 1], 1252, artist, sizeof artist))
        return usage("ARTIST");
    if (!narrow(argv[arg + 2], 1252, album, sizeof album))
        return usage("ALBUM");
    if (!narrow(argv[arg + 3], 1252, song, sizeof song))
        return usage("SONG");
    return 0;
}

int main(void)
{
    char lyrics_path[MAX_PATH];
    int argc = 0, use_dialog = 1, result, problem;
    /* argv of main is in the process's code page (under Wine, the Unix
     * locale's), which need not be Windows-1252; the wide one is exact. */
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const char *outcome;
    HMODULE module;
    HWND window;
    versegrab_fn versegrab;

    /* Lines end in LF and the lyrics file's bytes are printed unchanged. */
    _setmode(_fileno(stdout), _O_BINARY);
    if (!argv)
        return usage(NULL);
    problem = take_arguments(argc, argv, &use_dialog);
    LocalFree(argv);
    if (problem)
        return problem;

    /* gensck32.dll lies beside versegrab.dll; the module finds it there. */
    module = LoadLibraryA("versegrab.dll");
    if (!module) {
        fprintf(stderr, "minimal_host: cannot load versegrab.dll\n");
        return 3;
    }
    /* Through void (*)(void), the pointer type that matches any function. */
    versegrab = (versegrab_fn)(void (*)(void))GetProcAddress(module, "versegrab");
    if (!versegrab) {
        fprintf(stderr, "minimal_host: versegrab.dll has no export versegrab\n");
        return 3;
    }
    if (!(window = make_window())) {
        fprintf(stderr,
                "minimal_host: cannot create a window (error %lu); under Wine without a "
                "display, set the prefix's graphics driver to null\n",
                (unsigned long)GetLastError());
        return 3;
    }
    if (use_dialog)
        dialog = window;
    box_hook = SetWindowsHookExA(WH_CBT, box_proc, NULL, GetCurrentThreadId());

    result = versegrab(settings, folder, song, album, artist, dialog);

    outcome = outcome_of(result);
    /* The texts as the module left them name the file. */
    snprintf(lyrics_path, sizeof lyrics_path, VERSEGRAB_LYRICS_PATH_FORMAT, folder, artist, album,
             song);
    printf("result: %d\noutcome: %s\nlyrics: %s\n", result, outcome, lyrics_path);
    if (box_hook)
        UnhookWindowsHookEx(box_hook);
    DestroyWindow(window);
    FreeLibrary(module);
    printf("library loads: %d\n", free_socket_library_loads());
    if (strcmp(outcome, "found") == 0 || (!dialog && result == 0))
        print_file(lyrics_path);
    fflush(stdout);
    return strcmp(outcome, "found") == 0 ? 0 : 1;
}
