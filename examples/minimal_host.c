/* minimal_host: a complete host of versegrab.dll in plain C, the one to copy.
 * It loads the module, fills the settings record, gives the module a small
 * dialog with the status control, dismisses the module's message boxes as a
 * batch host must, calls versegrab once and tells the outcomes apart.
 *
 *   minimal_host [--no-dialog] [--server-port N] [--proxy HOST PORT USER]
 *                FOLDER ARTIST ALBUM SONG
 *
 * FOLDER ends in a backslash. The proxy password comes from the environment
 * variable VERSEGRAB_PROXY_PASSWORD. It prints "status: ", "message: ",
 * "result: ", "outcome: ", "lyrics: " and "library loaded: " lines, then the
 * lyrics file when the song was found. Exit status: 0 lyrics found, 1 any
 * other outcome, 2 usage, 3 the module cannot be loaded.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "versegrab.h"

/* The host's settings record. Its size is the host's choice; the module reads
 * no byte at or past versegrab_settings_read_size. */
static unsigned char settings[versegrab_settings_read_size];

/* The texts the module may shorten in place (it removes " ? * : \ / < > |). */
static char artist[256], album[256], song[256];

static HWND dialog;           /* null with --no-dialog */
static HHOOK box_hook;        /* dismisses the module's message boxes */
static int boxes_during_page; /* boxes shown while the status read "Reading: " */

/* Copies text into a field of the record; 0 when it and its terminator do
 * not fit the field. */
static int put_text(int offset, int size, const char *text)
{
    size_t length = strlen(text);
    if (length + 1 > (size_t)size)
        return 0;
    memcpy(settings + offset, text, length + 1);
    return 1;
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

/* Message boxes are modal and block the lookup until dismissed. A host that
 * runs without a user watches its own thread's windows with a CBT hook and
 * presses OK on each box as it is activated, after printing its text. */
static LRESULT CALLBACK box_proc(int code, WPARAM wparam, LPARAM lparam)
{
    HWND window = (HWND)wparam;
    char class_name[16] = "";
    if (code == HCBT_ACTIVATE && GetWindowThreadProcessId(window, NULL) == GetCurrentThreadId() &&
        GetClassNameA(window, class_name, sizeof class_name) && strcmp(class_name, "#32770") == 0) {
        char caption[256] = "", text[256] = "";
        GetWindowTextA(window, caption, sizeof caption);
        /* The text control of a message box: 0xFFFF on Windows, 100 in Wine. */
        if (!GetDlgItemTextA(window, 0xFFFF, text, sizeof text))
            GetDlgItemTextA(window, 100, text, sizeof text);
        printf("message: %s: %s\n", caption, text);
        fflush(stdout);
        if (dialog && status_starts_with(VERSEGRAB_STATUS_READING))
            boxes_during_page++;
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    return CallNextHookEx(box_hook, code, wparam, lparam);
}

/* A hidden window holding a static control with the ID 1094, where the module
 * sets its progress texts. A host with a visible dialog puts the control in
 * it instead. */
static HWND make_dialog(void)
{
    HWND window = CreateWindowExA(0, "STATIC", "minimal_host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 400, 80, NULL, NULL, NULL, NULL);
    if (!window)
        return NULL;
    if (!CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 4, 4, 380, 20, window,
                         (HMENU)(INT_PTR)VERSEGRAB_STATUS_CONTROL_ID, NULL, NULL))
        return NULL;
    return window;
}

/* The last status text decides; "Reading: " alone is a found song only when
 * no message box came during the page. */
static const char *outcome_of(int result)
{
    static const struct {
        const char *status_prefix;
        const char *outcome;
    } by_status[] = {
        {VERSEGRAB_STATUS_NOT_FOUND, "not found"},
        {VERSEGRAB_STATUS_UNSUITABLE_OUTPUT, "unsuitable reply"},
        {VERSEGRAB_STATUS_UNSUITABLE_KEY, "unsuitable reply"},
        {VERSEGRAB_STATUS_CUT_SHORT, "page cut short"},
        {VERSEGRAB_STATUS_NOT_WRITTEN, "file not written"},
        {VERSEGRAB_REFUSED_SONG, "refused"},
        {VERSEGRAB_REFUSED_PORT, "refused"},
        {VERSEGRAB_REFUSED_CREDENTIALS, "refused"},
        {VERSEGRAB_REFUSED_PROXY_HOST, "refused"},
        {VERSEGRAB_REFUSED_REQUEST, "refused"},
        {VERSEGRAB_REFUSED_PATH, "refused"},
    };
    size_t i;
    if (result == -1)
        return "connection failed";
    if (!dialog)
        return "unknown (no dialog)";
    for (i = 0; i < sizeof by_status / sizeof by_status[0]; i++)
        if (status_starts_with(by_status[i].status_prefix))
            return by_status[i].outcome;
    if (status_starts_with(VERSEGRAB_STATUS_READING))
        return boxes_during_page ? "download failed" : "found";
    return "unknown";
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

static int usage(void)
{
    fprintf(stderr, "usage: minimal_host [--no-dialog] [--server-port N] "
                    "[--proxy HOST PORT USER] FOLDER ARTIST ALBUM SONG\n");
    return 2;
}

int main(int argc, char **argv)
{
    const char *password = getenv("VERSEGRAB_PROXY_PASSWORD");
    const char *folder;
    char lyrics_path[MAX_PATH];
    char status[260] = "";
    int use_dialog = 1, arg = 1, result;
    const char *outcome;
    HMODULE module;
    versegrab_fn versegrab;

    /* Lines end in LF and the lyrics file's bytes are printed unchanged. */
    _setmode(_fileno(stdout), _O_BINARY);
    for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; arg++) {
        if (strcmp(argv[arg], "--no-dialog") == 0) {
            use_dialog = 0;
        } else if (strcmp(argv[arg], "--server-port") == 0 && arg + 1 < argc) {
            put_port(versegrab_server_port_offset, strtol(argv[++arg], NULL, 10));
        } else if (strcmp(argv[arg], "--proxy") == 0 && arg + 3 < argc) {
            if (!put_text(versegrab_proxy_host_offset, versegrab_proxy_host_size, argv[arg + 1]) ||
                !put_text(versegrab_proxy_user_offset, versegrab_proxy_user_size, argv[arg + 3]) ||
                !put_text(versegrab_proxy_password_offset, versegrab_proxy_password_read_size,
                          password ? password : ""))
                return usage();
            put_port(versegrab_proxy_port_offset, strtol(argv[arg + 2], NULL, 10));
            arg += 3;
        } else {
            return usage();
        }
    }
    if (argc - arg != 4 || strlen(argv[arg + 1]) >= sizeof artist ||
        strlen(argv[arg + 2]) >= sizeof album || strlen(argv[arg + 3]) >= sizeof song)
        return usage();
    folder = argv[arg];
    strcpy(artist, argv[arg + 1]);
    strcpy(album, argv[arg + 2]);
    strcpy(song, argv[arg + 3]);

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
    if (use_dialog && !(dialog = make_dialog())) {
        fprintf(stderr, "minimal_host: cannot create the dialog\n");
        return 3;
    }
    box_hook = SetWindowsHookExA(WH_CBT, box_proc, NULL, GetCurrentThreadId());

    result = versegrab(settings, folder, song, album, artist, dialog);

    if (dialog)
        GetDlgItemTextA(dialog, VERSEGRAB_STATUS_CONTROL_ID, status, sizeof status);
    outcome = outcome_of(result);
    /* The texts as the module left them name the file. */
    snprintf(lyrics_path, sizeof lyrics_path, "%s%s_%s_%s.txt", folder, artist, album, song);
    printf("status: %s\nresult: %d\noutcome: %s\nlyrics: %s\n", status, result, outcome,
           lyrics_path);
    /* A failed connection leaves gensck32.dll loaded in the process. */
    printf("library loaded: %s\n", GetModuleHandleA("gensck32.dll") ? "yes" : "no");
    if (strcmp(outcome, "found") == 0 || (!dialog && result == 0))
        print_file(lyrics_path);
    fflush(stdout);

    if (box_hook)
        UnhookWindowsHookEx(box_hook);
    if (dialog)
        DestroyWindow(dialog);
    return strcmp(outcome, "found") == 0 ? 0 : 1;
}
