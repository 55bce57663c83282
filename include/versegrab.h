/* versegrab.h: what a host needs to call versegrab.dll.
 *
 * The module exports one function, "versegrab" (ordinal 1, undecorated,
 * __stdcall, six 32-bit arguments, signed 32-bit result). One call runs one
 * whole lyrics lookup on the calling thread and returns when it has ended
 * (docs/host-guide.md gives the test behind each statement here):
 *
 *   settings  address of the host's settings record (offsets below)
 *   folder    the folder for the lyrics file, ending in a backslash; it is used
 *             unchanged as the start of the path
 *   song, album, artist
 *             the texts to look up, Windows-1252, in host storage the module
 *             may shorten: once the page is downloaded, the characters
 *             " ? * : \ / < > | are removed from them
 *   dialog    the host's dialog; its control 1094 shows the progress texts.
 *             It may be null: the lookup runs as usual and the result still
 *             tells a failed connection (-1), but the host sees no progress
 *             text, and the message boxes below still come (they never have
 *             an owner), so it still needs its hook. A result of 0 then
 *             cannot tell found from not found, unsuitable, refused, cut
 *             short or not written.
 *
 * Result: -1 when the first or the second connection could not be opened,
 * 0 otherwise. The lyrics file is named as VERSEGRAB_LYRICS_PATH_FORMAT below
 * says (Windows-1252, CR LF, the tag lines "@ARTIST: ", "@ALBUM: ",
 * "@SONG: ", and a paragraph mark: a line after a blank line that starts with
 * "." and seven spaces). The file is named through the ANSI file functions,
 * so Windows reads its name in the process's ANSI code page (under Wine,
 * the one of the Unix locale; Wine shows it to Linux in UTF-8).
 *
 * The socket library: the module loads "gensck32.dll" at each connection
 * (from its own folder first, then from the host's folder and the system
 * folders, never from the current directory) and frees it at each close. A
 * connection that cannot be opened, and a close that fails, each leave one
 * load behind: three failed lookups, three loads. When no gensck32.dll can
 * be loaded, the result is -1 after "Connecting to server HOST" alone, with
 * no message box and no load left. The loads outlive freeing
 * versegrab.dll; the host may free them (FreeLibrary of
 * GetModuleHandleA("gensck32.dll"), once per load), and the module loads the
 * library anew at its next connection.
 *
 * Progress texts: the module sets each with SetDlgItemTextA, which sends
 * WM_SETTEXT to the control before it returns. A host that wants every text
 * in order subclasses the control and sees each WM_SETTEXT; reading the
 * control back after the call gives only the last. In order they are
 * "Connecting to server HOST", "Querying: SONG", then the text that ended the
 * lookup or "Reading: SONG". A lookup that reaches the page shows "Reading:
 * SONG" first; a cut-short page or an unwritten file then shows its own text
 * after it. HOST is always the lyrics server's name, also when the connection
 * goes to a proxy.
 *
 * Outcomes. The last text says what happened:
 *   "Reading: SONG"              found, stored and converted, unless a message
 *                                box came during the page (download failed);
 *                                with -1, the page's connection failed
 *   "Song not found: SONG"       the server has no such song
 *   "Retrieved unsuitable output:", "Unsuitable song key in reply: ..."
 *                                the reply holds no link that can be followed
 *   "Connecting to server HOST"  with -1: the first connection failed
 *   "Page cut short: SONG"       no end marker; the older lyrics file is kept
 *   "Lyrics file not written: PATH"
 *                                the file could not be written (also for want
 *                                of permission); an older one is kept
 *   a limit's text (below)       refused before connecting
 * Socket errors are shown in modal message boxes captioned "TRAXOR" with no
 * owner (one text per code 4001 to 4017, else "error CODE in function NAME");
 * the call waits until each is dismissed, so a host without a user presses OK
 * from a WH_CBT hook on its own thread, on a "#32770" window whose caption is
 * VERSEGRAB_MESSAGE_CAPTION (a dialog box of the host's own has that class
 * too). The box's text is in its control 0xFFFF, on Windows and under Wine 8
 * (old Wine releases used 100). Under Wine without a display, a prefix needs
 * the null graphics driver: without it no window and no message box can be
 * made (CreateWindowExA sets error 1400 only for a window at CW_USEDEFAULT),
 * and a failed connection returns -1 with nothing shown.
 *
 * The wire: the artist, album and song go out as the host passed them, bytes
 * from 0x80 unchanged (Windows-1252, whatever the process's code page); a
 * space becomes "+", control bytes and % & + # are percent-encoded. The URL
 * names the server without a port, so a proxy reaches it on port 80.
 *
 * Limits. The module checks these before it connects, in this order, and
 * names the first one broken; the lookup then ends with result 0, no
 * connection, and a status text that names the cause:
 *   1. the song text: at most 243 characters;
 *   2. the proxy host must end within its field;
 *   3. the port in use: its decimal text at most 9 characters, a count and
 *      not a range: 65536, -1 and 123456789 pass it, and the socket library
 *      then fails to resolve them (the box of code 4014);
 *   4. with a proxy and a proxy user: user and password together at most 170
 *      characters;
 *   5. the search request: at most 4095 bytes after escaping;
 *   6. the lyrics path: at most 259 characters, counting the names after
 *      the nine characters are removed (folder + artist + album + song + 6),
 *      so a song of 243 characters leaves 10 for the folder, artist and album.
 * A search reply is read to its end; only its first 4095 characters are kept.
 * A reply whose song key has 20 or more characters, or no closing double
 * quote, ends the lookup after the search with a status text saying so.
 */
#ifndef VERSEGRAB_H
#define VERSEGRAB_H

#ifdef _WIN32
#define VERSEGRAB_CALL __stdcall
#else
#define VERSEGRAB_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int(VERSEGRAB_CALL *versegrab_fn)(const void *settings, const char *folder, char *song,
                                          char *album, char *artist, void *dialog);

/* Byte offsets in the settings record. The record is packed: the two ports
 * are unaligned little-endian signed 32-bit integers. Nothing else of it is
 * read, and nothing of it is written; its size is the host's, at least
 * versegrab_settings_read_size bytes. */
enum versegrab_settings_offsets {
    /* zero-terminated; empty means no proxy; ends at or before the server port */
    versegrab_proxy_host_offset = 1041,
    /* used without a proxy; 0 means 80 */
    versegrab_server_port_offset = 2598,
    /* used with a proxy; 0 means 80 */
    versegrab_proxy_port_offset = 2602,
    /* zero-terminated; empty means no credentials. Read only with a proxy
     * host, and then user and password together hold at most 170 characters,
     * so the field's last 84 characters are never usable. */
    versegrab_proxy_user_offset = 3151,
    /* zero-terminated; read only with a proxy host and a proxy user */
    versegrab_proxy_password_offset = 3406,
};

/* Storage of the text fields, terminator included, as every record has it,
 * the smallest one too: a host that copies a text into its field with these
 * sizes stays inside any record the module accepts. */
enum versegrab_settings_sizes {
    versegrab_proxy_host_size = versegrab_server_port_offset - versegrab_proxy_host_offset,
    versegrab_proxy_user_size = versegrab_proxy_password_offset - versegrab_proxy_user_offset,
    /* Of the password the module reads at most 171 bytes: up to its
     * terminator, and never past the 171st byte, since user and password
     * together may hold at most 170 characters (a longer one is refused). */
    versegrab_proxy_password_size = 171,
    /* No byte at or past this offset (3577) is ever read: a record of this
     * size is the smallest a host may pass; how much larger is the host's. */
    versegrab_settings_read_size = versegrab_proxy_password_offset + versegrab_proxy_password_size,
    /* vghost's record is larger, 4096 bytes, and there the password's
     * storage runs on to the end (690 bytes). Only the first 171 are read,
     * and a host whose record is smaller must not copy with the 690. */
    versegrab_vghost_record_size = 4096,
    versegrab_proxy_password_size_in_vghost_record =
        versegrab_vghost_record_size - versegrab_proxy_password_offset,
};

/* The lyrics file's path: this printf format of the folder, artist, album
 * and song texts as the module left them. Once the page is downloaded the
 * module has removed the characters of VERSEGRAB_NAME_REMOVED from the three
 * names; a host that names the file before the call removes them itself. */
#define VERSEGRAB_LYRICS_PATH_FORMAT "%s%s_%s_%s.txt"
#define VERSEGRAB_NAME_REMOVED "\"?*:\\/<>|"

/* The module's temporary files: the page as it arrives, and the lyrics as
 * they are written, go to a new file beside the lyrics file, named by this
 * printf format of a number below 0x10000 ("vg" and four lower-case hex
 * digits), which replaces the lyrics file once complete or is removed. A
 * file of such a name VERSEGRAB_STALE_TEMPORARY_SECONDS old or older was left
 * by a lookup that ended without its clean-up (a killed process): no running
 * lookup holds one that long, so a host may remove it. */
#define VERSEGRAB_TEMPORARY_PREFIX "vg"
#define VERSEGRAB_TEMPORARY_NAME_FORMAT VERSEGRAB_TEMPORARY_PREFIX "%04x"
#define VERSEGRAB_TEMPORARY_NAME_LENGTH 6
#define VERSEGRAB_STALE_TEMPORARY_SECONDS 3600

/* The control of the host's dialog that shows the progress texts. */
#define VERSEGRAB_STATUS_CONTROL_ID 1094

/* The texts the module shows in the status control. Those that end in a
 * space or a colon and a space are followed by a text of the lookup (the
 * server's host name, the song, the lyrics path); the others stand alone. */
#define VERSEGRAB_STATUS_CONNECTING "Connecting to server "
#define VERSEGRAB_STATUS_QUERYING "Querying: "
#define VERSEGRAB_STATUS_READING "Reading: "
#define VERSEGRAB_STATUS_NOT_FOUND "Song not found: "
#define VERSEGRAB_STATUS_UNSUITABLE_OUTPUT "Retrieved unsuitable output:"
#define VERSEGRAB_STATUS_UNSUITABLE_KEY "Unsuitable song key in reply: "
#define VERSEGRAB_STATUS_KEY_UNENDED VERSEGRAB_STATUS_UNSUITABLE_KEY "no closing quote"
#define VERSEGRAB_STATUS_KEY_TOO_LONG                                                              \
    VERSEGRAB_STATUS_UNSUITABLE_KEY "too long (at most 19 characters)"
#define VERSEGRAB_STATUS_CUT_SHORT "Page cut short: "
#define VERSEGRAB_STATUS_NOT_WRITTEN "Lyrics file not written: "

/* The statuses of a lookup refused by a limit before connecting. */
#define VERSEGRAB_REFUSED_SONG "Song title too long (at most 243 characters)"
#define VERSEGRAB_REFUSED_PORT "Port number out of range (at most 9 characters)"
#define VERSEGRAB_REFUSED_CREDENTIALS                                                              \
    "Proxy user and password too long (at most 170 characters together)"
#define VERSEGRAB_REFUSED_PROXY_HOST "Proxy host name too long (it must end within its field)"
#define VERSEGRAB_REFUSED_REQUEST "Search request too long (at most 4095 bytes)"
#define VERSEGRAB_REFUSED_PATH "Lyrics file path too long (at most 259 characters)"

/* The message boxes of socket errors: this caption, and the text of the
 * code, or for a code without one the general text (a printf format taking
 * the code and the name of the socket library's function). */
#define VERSEGRAB_MESSAGE_CAPTION "TRAXOR"
#define VERSEGRAB_MESSAGE_OTHER_CODE "error %d in function %s"
#define VERSEGRAB_FIRST_MESSAGE_CODE 4001
#define VERSEGRAB_SOCKET_MESSAGES(TEXT)                                                            \
    TEXT(4001, "Error: Malloc failed (possibly out of memory.")                                    \
    TEXT(4002, "Error: Error sending data.")                                                       \
    TEXT(4003, "Error: Error initializing gensock.dll.")                                           \
    TEXT(4004, "Error: Version not supported.")                                                    \
    TEXT(4005,                                                                                     \
         "Error: The winsock version specified by gensock is not supported by this winsock.dll.")  \
    TEXT(4006, "Error: Network not ready.")                                                        \
    TEXT(4007, "Error: Can't resolve hostname. (Connected to the internet?)")                      \
    TEXT(4008, "Error: Can't create a socket (too many simultaneous links?)")                      \
    TEXT(4009, "Error: Error reading socket.")                                                     \
    TEXT(4010, "Error: Not a socket.")                                                             \
    TEXT(4011, "Error: Busy.")                                                                     \
    TEXT(4012, "Error: Error closing socket.")                                                     \
    TEXT(4013, "Error: Wait a bit (possible timeout).")                                            \
    TEXT(4014, "Error: Can't resolve service.")                                                    \
    TEXT(4015, "Error: Can't connect to server (timed out if wsock32.dll error 10060)")            \
    TEXT(4016, "Error: Connection to server was dropped.")                                         \
    TEXT(4017, "Error: Server refused connection.")

/* The outcomes of a lookup, as a host tells them apart after the call. One
 * row per outcome:
 *
 *   ROW(ID, NAME, RESULT, BOX, MEANING, STATUS...)
 *
 *   ID       a C name for the outcome
 *   NAME     its name as hosts and scripts print it
 *   RESULT   the result of the call (0 or -1)
 *   BOX      whether a message box came while the status read
 *            "Reading: " (the page download): VERSEGRAB_BOX_DURING_PAGE,
 *            VERSEGRAB_BOX_NONE, or VERSEGRAB_BOX_ANY (not looked at; the
 *            status alone decides, whether a box came or none could)
 *   MEANING  what happened, in a few words
 *   STATUS   the texts the last status starts with, one or more; "" is any
 *
 * Exactly one row fits what a lookup of this module shows: rows with the
 * same result differ in status or box. Expand it with a ROW macro of your
 * own, e.g. into an array of structures. */
#define VERSEGRAB_BOX_NONE 0
#define VERSEGRAB_BOX_DURING_PAGE 1
#define VERSEGRAB_BOX_ANY 2
#define VERSEGRAB_OUTCOMES(ROW)                                                                    \
    ROW(found, "found", 0, VERSEGRAB_BOX_NONE, "lyrics found, stored and converted",               \
        VERSEGRAB_STATUS_READING)                                                                  \
    ROW(not_found, "not-found", 0, VERSEGRAB_BOX_ANY, "the server has no such song",               \
        VERSEGRAB_STATUS_NOT_FOUND)                                                                \
    ROW(unsuitable, "unsuitable", 0, VERSEGRAB_BOX_ANY,                                            \
        "a search reply or song key the lookup cannot follow", VERSEGRAB_STATUS_UNSUITABLE_OUTPUT, \
        VERSEGRAB_STATUS_UNSUITABLE_KEY)                                                           \
    ROW(refused, "refused", 0, VERSEGRAB_BOX_ANY, "refused by a limit before connecting",          \
        VERSEGRAB_REFUSED_SONG, VERSEGRAB_REFUSED_PORT, VERSEGRAB_REFUSED_CREDENTIALS,             \
        VERSEGRAB_REFUSED_PROXY_HOST, VERSEGRAB_REFUSED_REQUEST, VERSEGRAB_REFUSED_PATH)           \
    ROW(cut_short, "cut-short", 0, VERSEGRAB_BOX_ANY,                                              \
        "the page ended early; an older lyrics file is kept", VERSEGRAB_STATUS_CUT_SHORT)          \
    ROW(not_written, "not-written", 0, VERSEGRAB_BOX_ANY,                                          \
        "the lyrics file could not be written; an older one is kept",                              \
        VERSEGRAB_STATUS_NOT_WRITTEN)                                                              \
    ROW(download_failed, "download-failed", 0, VERSEGRAB_BOX_DURING_PAGE,                          \
        "the page download failed; an older lyrics file is kept", VERSEGRAB_STATUS_READING)        \
    ROW(connection_failed, "connection-failed", -1, VERSEGRAB_BOX_ANY,                             \
        "the search's or the page's connection could not be opened", "")

#ifdef __cplusplus
}
#endif
#endif
