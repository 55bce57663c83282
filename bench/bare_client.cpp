// The floor a lookup is measured against: the two requests of a lookup done
// the plainest way Winsock allows, in one process for every song. A program
// of its own so that nothing of the module or its socket library is in it.
//
//   bare_client.exe PORT FOLDER SONGS
//
// SONGS holds one song per line, ARTIST<TAB>ALBUM<TAB>SONG in the bytes the
// module would send (Windows-1252). Per song: connect to 127.0.0.1:PORT, send
// the search line, read the reply to its end, take the song key, connect
// again, send the fetch line, read the page to its end with one fwrite per
// receive into FOLDER/ARTIST_ALBUM_SONG.txt. Prints "time: MICROSECONDS" for
// each song's pair; exits 1 at the first failure, naming it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t receive_size = 16384;     // one receive, as the socket library's buffer
constexpr size_t search_reply_size = 4096; // the part of the search reply that is searched
constexpr size_t request_size = 4096;      // the module's request limit
constexpr size_t line_size = 1024;         // one line of the songs file
constexpr size_t key_size = 20;            // 19 characters and the terminator
constexpr size_t path_size = 1024;

sockaddr_in server_address;
char receive_buffer[receive_size];

long long now_microseconds()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return counter.QuadPart / frequency.QuadPart * 1000000 +
           counter.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

// Appends text to a request as it is; false when it would not fit.
bool append_text(char *request, size_t size, const char *text)
{
    size_t length = strlen(request), added = strlen(text);
    if (length + added + 1 > size)
        return false;
    memcpy(request + length, text, added + 1);
    return true;
}

// Appends text to a request, escaped as the module escapes query values:
// a space becomes "+", control bytes and % & + # become %XX.
bool append_query_value(char *request, size_t size, const char *value)
{
    size_t length = strlen(request);
    for (const unsigned char *c = (const unsigned char *)value; *c; c++) {
        char piece[4] = {(char)*c, 0, 0, 0};
        if (*c == ' ')
            piece[0] = '+';
        else if (*c < 0x20 || *c == 0x7F || strchr("%&+#", *c))
            snprintf(piece, sizeof piece, "%%%02X", *c);
        size_t piece_length = strlen(piece);
        if (length + piece_length + 1 > size)
            return false;
        memcpy(request + length, piece, piece_length + 1);
        length += piece_length;
    }
    return true;
}

SOCKET connect_server()
{
    SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET)
        return INVALID_SOCKET;
    if (connect(connection, (const sockaddr *)&server_address, sizeof server_address) != 0) {
        closesocket(connection);
        return INVALID_SOCKET;
    }
    return connection;
}

bool send_all(SOCKET connection, const char *bytes, size_t length)
{
    while (length > 0) {
        int sent = send(connection, bytes, (int)length, 0);
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= (size_t)sent;
    }
    return true;
}

// Sends request and reads the reply to its end: into kept (at most
// kept_size - 1 bytes, terminated) when kept is set, else into page with
// one fwrite per receive. False on any failure.
bool exchange(const char *request, char *kept, size_t kept_size, FILE *page)
{
    SOCKET connection = connect_server();
    if (connection == INVALID_SOCKET)
        return false;
    bool ok = send_all(connection, request, strlen(request));
    size_t kept_length = 0;
    while (ok) {
        int received = recv(connection, receive_buffer, (int)sizeof receive_buffer, 0);
        if (received == 0)
            break;
        if (received < 0) {
            ok = false;
            break;
        }
        if (kept) {
            size_t room = kept_size - 1 - kept_length;
            size_t taken = (size_t)received < room ? (size_t)received : room;
            memcpy(kept + kept_length, receive_buffer, taken);
            kept_length += taken;
        } else if (fwrite(receive_buffer, 1, (size_t)received, page) != (size_t)received) {
            ok = false;
        }
    }
    if (kept)
        kept[kept_length] = 0;
    closesocket(connection);
    return ok;
}

// The key after "/query/get?s=" up to the closing quote; false without one.
bool take_song_key(const char *reply, char *key)
{
    const char marker[] = "/query/get?s=";
    const char *at = strstr(reply, marker);
    if (!at)
        return false;
    at += sizeof marker - 1;
    size_t i = 0;
    for (; at[i] != '"'; i++) {
        if (!at[i] || i + 1 >= key_size)
            return false;
        key[i] = at[i];
    }
    key[i] = 0;
    return true;
}

// One song's pair of requests; an error text, or null when it went through.
const char *look_up(const char *folder, const char *artist, const char *album, const char *song)
{
    static char request[request_size];
    static char reply[search_reply_size];
    request[0] = 0;
    bool fits = append_text(request, sizeof request,
                            "GET http://localhost/query/normal?exact=on&artist=") &&
                append_query_value(request, sizeof request, artist) &&
                append_text(request, sizeof request, "&album=") &&
                append_query_value(request, sizeof request, album) &&
                append_text(request, sizeof request, "&song=") &&
                append_query_value(request, sizeof request, song) &&
                append_text(request, sizeof request, "\r\n");
    if (!fits)
        return "search request too long";
    if (!exchange(request, reply, sizeof reply, nullptr))
        return "search failed";
    char key[key_size];
    if (!take_song_key(reply, key))
        return "no song key in the search reply";

    char path[path_size];
    int path_length = snprintf(path, sizeof path, "%s/%s_%s_%s.txt", folder, artist, album, song);
    if (path_length < 0 || (size_t)path_length >= sizeof path)
        return "page path too long";
    FILE *page = fopen(path, "wb");
    if (!page)
        return "cannot create the page file";
    snprintf(request, sizeof request, "GET http://localhost//query/get?s=%s\r\n", key);
    bool fetched = exchange(request, nullptr, 0, page);
    bool closed = fclose(page) == 0;
    if (!fetched)
        return "fetch failed";
    return closed ? nullptr : "cannot close the page file";
}

// Splits a songs-file line at its two tabs, dropping the line end.
bool split_song_line(char *line, char **artist, char **album, char **song)
{
    line[strcspn(line, "\r\n")] = 0;
    char *first = strchr(line, '\t');
    char *second = first ? strchr(first + 1, '\t') : nullptr;
    if (!second)
        return false;
    *first = *second = 0;
    *artist = line;
    *album = first + 1;
    *song = second + 1;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bare_client PORT FOLDER SONGS\n");
        return 2;
    }
    int port = atoi(argv[1]);
    if (port <= 0 || port > 65535) {
        fprintf(stderr, "bare_client: bad port %s\n", argv[1]);
        return 2;
    }
    FILE *songs = fopen(argv[3], "rb");
    if (!songs) {
        fprintf(stderr, "bare_client: cannot open %s\n", argv[3]);
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        fprintf(stderr, "bare_client: WSAStartup failed\n");
        return 1;
    }
    server_address.sin_family = AF_INET;
    server_address.sin_port = htons((u_short)port);
    server_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    static char line[line_size];
    int number = 0, status = 0;
    while (status == 0 && fgets(line, sizeof line, songs)) {
        number++;
        char *artist, *album, *song;
        if (!split_song_line(line, &artist, &album, &song)) {
            fprintf(stderr, "bare_client: %s line %d: not ARTIST<TAB>ALBUM<TAB>SONG\n", argv[3],
                    number);
            status = 2;
            break;
        }
        long long start = now_microseconds();
        const char *error = look_up(argv[2], artist, album, song);
        long long elapsed = now_microseconds() - start;
        if (error) {
            fprintf(stderr, "bare_client: line %d (%s): %s\n", number, song, error);
            status = 1;
            break;
        }
        printf("time: %lld\n", elapsed);
    }
    fclose(songs);
    WSACleanup();
    return status;
}
