// Times LoadLibrary + FreeLibrary of gensck32.dll as the module does them
// around every connection, in a process that, like the module's host, does
// not use Winsock itself: first loads that never use the library, then loads
// after one that did (a library that keeps WS2_32 loaded is cheaper then).
// Apart from download_bench because that program links WS2_32.
#include "gensock.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

double now_ms()
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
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

// Times cycles of LoadLibrary + FreeLibrary; false when a load fails.
bool time_cycles(const char *library, int cycles, std::vector<double> *times)
{
    for (int cycle = 0; cycle < cycles; cycle++) {
        double start = now_ms();
        HMODULE module = LoadLibraryA(library);
        if (!module)
            return false;
        FreeLibrary(module);
        times->push_back(now_ms() - start);
    }
    return true;
}

// One load that uses the library (a gethostname starts and stops Winsock,
// as a connection does), then the free.
bool use_once(const char *library)
{
    HMODULE module = LoadLibraryA(library);
    if (!module)
        return false;
    gensock_gethostname_fn gethostname =
        (gensock_gethostname_fn)(void *)GetProcAddress(module, "gensock_gethostname");
    char name[256];
    bool used = gethostname && gethostname(name, (int)sizeof name) == 0;
    FreeLibrary(module);
    return used;
}

void print_row(const char *name, const std::vector<double> &times)
{
    printf("load %s median_ms=%.3f mean_ms=%.3f cycles=%zu\n", name, median(times), mean(times),
           times.size());
}

} // namespace

int main(int argc, char **argv)
{
    const char *library = "gensck32.dll";
    int cycles = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--library") == 0)
            library = argv[i + 1];
        else if (strcmp(argv[i], "--cycles") == 0)
            cycles = atoi(argv[i + 1]);
    }
    if (argc % 2 == 0 || cycles <= 0) {
        fprintf(stderr, "usage: load_bench [--library PATH] [--cycles N]\n");
        return 2;
    }
    std::vector<double> unused;
    std::vector<double> after_use;
    if (!time_cycles(library, cycles, &unused) || !use_once(library) ||
        !time_cycles(library, cycles, &after_use)) {
        fprintf(stderr, "load_bench: cannot load or use %s\n", library);
        return 1;
    }
    print_row("never_used", unused);
    print_row("after_a_use", after_use);
    printf("load ws2_32_loaded_after_use=%d\n", GetModuleHandleA("ws2_32.dll") != nullptr);
    return 0;
}
