// Times convert_page_text in the 32-bit Windows build, where Google Benchmark
// is not packaged: a program of its own that runs under Wine, timing each
// block path of the build (SSE2 where the processor has it, memchr) against
// its floor, fifteen memcpy of the same page between the two edit buffers.
//
//   conversion_timing.exe [--rounds N]     (default 400)
//
// Each round times one conversion on every path and one floor, in turn, with
// QueryPerformanceCounter, so slow moments of the host hit all of them alike.
// It prints each one's fastest and median time and the ratios to the floor.
#include "song_page.h"
#include "text/block_scan.h"
#include "text/conversion.h"
#include "text/editor.h"

#include <windows.h>

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

const int edit_count = 15; // the conversion's edits: the floor copies this many times

struct measured_path {
    block_path path;
    const char *name;
};
const measured_path measured_paths[] = {{block_path_sse2, "sse2"}, {block_path_memchr, "memchr"}};
const size_t path_count = sizeof measured_paths / sizeof measured_paths[0];

// Keeps the compiler from merging, moving or dropping the copies and stores
// around it: they go to module-global buffers that it cannot see used.
inline void memory_barrier()
{
    __asm__ __volatile__("" ::: "memory");
}

double ticks_per_microsecond()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (double)frequency.QuadPart / 1e6;
}

long long now()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// One conversion as the module does it: the page read into the first buffer,
// then the edits. Only the edits are timed.
long long time_conversion(const std::string &page)
{
    memcpy(edit_buffers[0], page.c_str(), page.size() + 1);
    memory_barrier();
    const long long start = now();
    convert_page_text();
    memory_barrier();
    return now() - start;
}

long long time_floor(const std::string &page)
{
    memcpy(edit_buffers[0], page.c_str(), page.size() + 1);
    memory_barrier();
    const long long start = now();
    for (int edit = 0; edit < edit_count; ++edit) {
        memcpy(edit_buffers[(edit + 1) & 1], edit_buffers[edit & 1], page.size() + 1);
        memory_barrier();
    }
    return now() - start;
}

struct timings {
    std::vector<long long> ticks;
    double fastest() const { return (double)*std::min_element(ticks.begin(), ticks.end()); }
    double median()
    {
        std::sort(ticks.begin(), ticks.end());
        return (double)ticks[ticks.size() / 2];
    }
};

int rounds_from(int argc, char **argv)
{
    if (argc == 1)
        return 400;
    char *end = nullptr;
    const long rounds =
        argc == 3 && strcmp(argv[1], "--rounds") == 0 ? strtol(argv[2], &end, 10) : 0;
    if (!end || *end || rounds < 1 || rounds > 1000000) {
        fprintf(stderr, "usage: conversion_timing [--rounds N]   (N from 1 to 1000000)\n");
        return 0;
    }
    return (int)rounds;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = rounds_from(argc, argv);
    if (!rounds)
        return 2;
    const std::string page = long_song_page();

    // Every path must give the same text, or the times compare nothing.
    std::string expected;
    bool have_path[path_count] = {};
    for (size_t i = 0; i < path_count; ++i) {
        if (!select_block_path(measured_paths[i].path)) {
            printf("%s loops: not in this build or not on this processor\n",
                   measured_paths[i].name);
            continue;
        }
        have_path[i] = true;
        time_conversion(page);
        const std::string text = current_text();
        if (expected.empty())
            expected = text;
        else if (text != expected) {
            fprintf(stderr, "%s loops: the lyrics text differs from the other path's\n",
                    measured_paths[i].name);
            return 1;
        }
    }
    printf("page: %u bytes, lyrics text: %u bytes, rounds: %d\n", (unsigned)page.size(),
           (unsigned)expected.size(), rounds);

    timings conversion[path_count], floor;
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < path_count; ++i) {
            if (!have_path[i])
                continue;
            select_block_path(measured_paths[i].path);
            conversion[i].ticks.push_back(time_conversion(page));
        }
        floor.ticks.push_back(time_floor(page));
    }
    select_block_path(block_path_unset);

    const double per_us = ticks_per_microsecond();
    const double floor_fastest = floor.fastest(), floor_median = floor.median();
    printf("floor (fifteen memcpy): fastest %.1f us, median %.1f us\n", floor_fastest / per_us,
           floor_median / per_us);
    for (size_t i = 0; i < path_count; ++i) {
        if (!have_path[i])
            continue;
        const double fastest = conversion[i].fastest(), median = conversion[i].median();
        printf("convert_page_text (%s loops): fastest %.1f us, median %.1f us\n",
               measured_paths[i].name, fastest / per_us, median / per_us);
    }
    for (size_t i = 0; i < path_count; ++i)
        if (have_path[i])
            printf("convert_page_text (%s loops) / floor = %.2f fastest, %.2f median\n",
                   measured_paths[i].name, conversion[i].fastest() / floor_fastest,
                   conversion[i].median() / floor_median);
    return 0;
}
