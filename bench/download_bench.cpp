// Times a 1 MiB download from a loopback server two ways in one Wine
// process: through gensck32.dll's gensock_getchar with 4096-byte file
// writes, as the module stores a page, and with a bare Winsock client
// (16 KiB recv to the end, one fwrite per recv). Its own program because
// it links Winsock for the bare client, which the module's host never does.
#include "gensock.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What the server sends: byte i is i % 251, so a lost or doubled block shows.
const long download_bytes = 1L << 20;
const int pattern_period = 251;

// The module's page block and the library's receive buffer.
const int module_block_size = 4096;
const int bare_receive_size = 16384;

struct options {
    const char *port = nullptr;
    int runs = 15;
    std::string folder = ".";
    const char *library = "gensck32.dll";
};

double now_ms()
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

// True when the file holds exactly the server's bytes.
bool file_is_download(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    long index = 0;
    int byte;
    bool same = true;
    while ((byte = fgetc(file)) != EOF) {
        if (byte != (int)(index % pattern_period))
            same = false;
        index++;
    }
    fclose(file);
    return same && index == download_bytes;
}

// One download through the library, stored as the module stores a page.
// Returns the milliseconds from connect to the file's close, or -1.
double download_with_gensock(const options &settings, gensock_connect_fn connect_entry,
                             gensock_getchar_fn getchar_entry, gensock_close_fn close_entry,
                             const std::string &path)
{
    char block[module_block_size];
    double start = now_ms();
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return -1;
    socktag handle = 0;
    if (connect_entry("127.0.0.1", settings.port, &handle) != 0) {
        fclose(file);
        return -1;
    }
    int stored = 0;
    int code;
    char byte;
    while ((code = getchar_entry(handle, 0, &byte)) == 0) {
        block[stored++] = byte;
        if (stored == module_block_size) {
            fwrite(block, 1, (size_t)stored, file);
            stored = 0;
        }
    }
    if (stored > 0)
        fwrite(block, 1, (size_t)stored, file);
    int closed = close_entry(handle);
    fclose(file);
    double elapsed = now_ms() - start;
    return code == gensock_end_of_data && closed == 0 ? elapsed : -1;
}

// One download with plain blocking Winsock calls (WSAStartup done once by
// the caller). Returns the milliseconds from connect to the file's close, or -1.
double download_bare(const options &settings, const std::string &path)
{
    static char buffer[bare_receive_size];
    double start = now_ms();
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return -1;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo("127.0.0.1", settings.port, &hints, &found) != 0) {
        fclose(file);
        return -1;
    }
    SOCKET connection = socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    bool ok = connection != INVALID_SOCKET &&
              connect(connection, found->ai_addr, (int)found->ai_addrlen) == 0;
    freeaddrinfo(found);
    int received = 0;
    while (ok && (received = recv(connection, buffer, (int)sizeof buffer, 0)) > 0)
        fwrite(buffer, 1, (size_t)received, file);
    ok = ok && received == 0;
    if (connection != INVALID_SOCKET)
        closesocket(connection);
    fclose(file);
    double elapsed = now_ms() - start;
    return ok ? elapsed : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (double value : values)
        sum += value;
    return sum / (double)values.size();
}

bool parse_options(int argc, char **argv, options *settings)
{
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        const char *value = argv[++i];
        if (option == "--port")
            settings->port = value;
        else if (option == "--runs")
            settings->runs = atoi(value);
        else if (option == "--folder")
            settings->folder = value;
        else if (option == "--library")
            settings->library = value;
        else
            return false;
    }
    return settings->port && settings->runs > 0;
}

void print_row(const char *name, const std::vector<double> &times)
{
    printf("download %s median_ms=%.3f mean_ms=%.3f runs=%zu\n", name, median(times), mean(times),
           times.size());
}

} // namespace

int main(int argc, char **argv)
{
    options settings;
    if (!parse_options(argc, argv, &settings)) {
        fprintf(stderr, "usage: download_bench --port N [--runs N] [--folder DIR] "
                        "[--library gensck32.dll]\n"
                        "The server on 127.0.0.1:N sends 1 MiB (byte i = i %% 251) and closes, "
                        "for every connection.\n");
        return 2;
    }
    HMODULE library = LoadLibraryA(settings.library);
    if (!library) {
        fprintf(stderr, "download_bench: cannot load %s\n", settings.library);
        return 1;
    }
    gensock_connect_fn connect_entry =
        (gensock_connect_fn)(void *)GetProcAddress(library, "gensock_connect");
    gensock_getchar_fn getchar_entry =
        (gensock_getchar_fn)(void *)GetProcAddress(library, "gensock_getchar");
    gensock_close_fn close_entry =
        (gensock_close_fn)(void *)GetProcAddress(library, "gensock_close");
    if (!connect_entry || !getchar_entry || !close_entry) {
        fprintf(stderr, "download_bench: %s lacks an entry point\n", settings.library);
        return 1;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        fprintf(stderr, "download_bench: WSAStartup failed\n");
        return 1;
    }
    std::string gensock_path = settings.folder + "\\download_gensock.bin";
    std::string bare_path = settings.folder + "\\download_bare.bin";
    std::vector<double> gensock_times;
    std::vector<double> bare_times;
    // One run of each first, untimed, to warm caches; then alternating order
    // so neither way always goes first.
    for (int run = -1; run < settings.runs; run++) {
        double times[2];
        for (int turn = 0; turn < 2; turn++) {
            bool gensock_turn = (turn == 0) == (run % 2 == 0);
            double elapsed = gensock_turn
                                 ? download_with_gensock(settings, connect_entry, getchar_entry,
                                                         close_entry, gensock_path)
                                 : download_bare(settings, bare_path);
            const std::string &path = gensock_turn ? gensock_path : bare_path;
            if (elapsed < 0 || !file_is_download(path)) {
                fprintf(stderr, "download_bench: run %d: the %s download failed or differs\n", run,
                        gensock_turn ? "gensock" : "bare");
                return 1;
            }
            times[gensock_turn ? 0 : 1] = elapsed;
        }
        if (run >= 0) {
            gensock_times.push_back(times[0]);
            bare_times.push_back(times[1]);
        }
    }
    remove(gensock_path.c_str());
    remove(bare_path.c_str());
    print_row("gensock_getchar", gensock_times);
    print_row("bare_winsock", bare_times);
    printf("download ratio_median=%.2f ratio_mean=%.2f\n",
           median(gensock_times) / median(bare_times), mean(gensock_times) / mean(bare_times));
    WSACleanup();
    FreeLibrary(library);
    return 0;
}
