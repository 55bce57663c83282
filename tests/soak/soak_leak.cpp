// A Windows program that leaks on purpose, one file handle or one block of
// memory per round, and prints the same progress lines as a batch of vghost:
// the soak test runs it under its measuring code to show that the measure
// rises for a real leak before it trusts the measure on vghost.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Big enough that a few hundred rounds pass any bound on resident memory,
// small enough that the whole run stays far below the process's limits.
constexpr size_t leaked_block_size = 64 * 1024;
// A pause per round, about as long as a lookup against a local server, so
// the measuring side sees several samples per round.
constexpr DWORD round_pause_ms = 5;
constexpr int rounds_limit = 100000;

enum class leak_kind { none, handles, memory };

// The leaked blocks, each holding the one before it, so the compiler cannot
// drop an allocation whose result is never read.
void *leaked_blocks = nullptr;

bool parse_kind(const char *text, leak_kind *kind)
{
    if (strcmp(text, "none") == 0) {
        *kind = leak_kind::none;
    } else if (strcmp(text, "handles") == 0) {
        *kind = leak_kind::handles;
    } else if (strcmp(text, "memory") == 0) {
        *kind = leak_kind::memory;
    } else {
        return false;
    }
    return true;
}

// Opens the program's own file and reads a byte from it, so both Wine's
// server and the process itself hold a descriptor for the handle, as for a
// lyrics file or a socket. The handle is closed only when told to.
bool open_and_read(const char *path, bool keep_open)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char byte = 0;
    DWORD got = 0;
    const BOOL read_ok = ReadFile(file, &byte, 1, &got, nullptr);
    if (!keep_open) {
        CloseHandle(file);
    }
    return read_ok && got == 1;
}

// Allocates a block and touches every page of it, so it counts as resident.
bool leak_block()
{
    char *block = static_cast<char *>(malloc(leaked_block_size));
    if (block == nullptr) {
        return false;
    }
    memset(block, 0x5a, leaked_block_size);
    memcpy(block, &leaked_blocks, sizeof leaked_blocks);
    leaked_blocks = block; // never freed: that is the leak
    return true;
}

} // namespace

// soak_leak.exe ROUNDS none|handles|memory: ROUNDS rounds, each announced on
// stderr as "progress: track N of ROUNDS: leak"; exit 0 when every round did
// its work, 1 when one failed, 2 for bad arguments.
int main(int argc, char **argv)
{
    leak_kind kind = leak_kind::none;
    const int rounds = argc == 3 ? atoi(argv[1]) : 0;
    if (rounds < 1 || rounds > rounds_limit || !parse_kind(argv[2], &kind)) {
        fprintf(stderr, "usage: soak_leak.exe ROUNDS none|handles|memory\n");
        return 2;
    }
    char own_path[MAX_PATH];
    const DWORD path_length = GetModuleFileNameA(nullptr, own_path, sizeof own_path);
    if (path_length == 0 || path_length >= sizeof own_path) {
        fprintf(stderr, "soak_leak: cannot tell its own path\n");
        return 1;
    }
    for (int round = 1; round <= rounds; round++) {
        fprintf(stderr, "progress: track %d of %d: leak\n", round, rounds);
        fflush(stderr);
        bool done = open_and_read(own_path, kind == leak_kind::handles);
        if (done && kind == leak_kind::memory) {
            done = leak_block();
        }
        if (!done) {
            fprintf(stderr, "soak_leak: round %d failed\n", round);
            return 1;
        }
        Sleep(round_pause_ms);
    }
    return leaked_blocks == nullptr && kind == leak_kind::memory ? 1 : 0;
}
