/* Included ahead of examples/minimal_host.c (gcc -include) to build
 * example_host_timed.exe, the lean host that the lookup benchmark times
 * beside vghost: the example's own code, its one dialog thread and its status
 * control, with the module's export wrapped where the example looks it up.
 *
 * The wrapper runs one lookup for every line of the file that
 * VG_BENCH_TRACKS names (ARTIST<TAB>ALBUM<TAB>SONG, Windows-1252), in the
 * host's own text buffers, and prints "time: MICROSECONDS" after each, the
 * call alone, as vghost --time does; then the example goes on with the last
 * lookup's result. Without VG_BENCH_TRACKS it is the one call of the example.
 * Bench code only: the example itself stays the one to copy. */
#ifndef EXAMPLE_HOST_TIMING_H
#define EXAMPLE_HOST_TIMING_H

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "versegrab.h"

/* The example's artist, album and song buffers hold this many bytes. */
#define EXAMPLE_TIMING_TEXT_SIZE 256
#define EXAMPLE_TIMING_LINE_SIZE 1024

static versegrab_fn example_timing_export;

static long long example_timing_now(void)
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return counter.QuadPart / frequency.QuadPart * 1000000 +
           counter.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

static int example_timing_call(const void *settings, const char *folder, char *song, char *album,
                               char *artist, void *dialog)
{
    long long start = example_timing_now();
    int result = example_timing_export(settings, folder, song, album, artist, dialog);
    printf("time: %lld\n", example_timing_now() - start);
    fflush(stdout);
    return result;
}

/* Copies the next field of line (up to a tab or the line's end) into text;
 * 0 when it does not fit. */
static int example_timing_field(char **line, char *text)
{
    size_t length = strcspn(*line, "\t\r\n");
    if (length >= EXAMPLE_TIMING_TEXT_SIZE)
        return 0;
    memcpy(text, *line, length);
    text[length] = 0;
    *line += length;
    if (**line == '\t')
        (*line)++;
    return 1;
}

static int VERSEGRAB_CALL example_timing_versegrab(const void *settings, const char *folder,
                                                   char *song, char *album, char *artist,
                                                   void *dialog)
{
    const char *tracks = getenv("VG_BENCH_TRACKS");
    char line[EXAMPLE_TIMING_LINE_SIZE];
    int result = -1;
    FILE *list;
    if (!tracks)
        return example_timing_call(settings, folder, song, album, artist, dialog);
    list = fopen(tracks, "rb");
    if (!list) {
        fprintf(stderr, "example_host_timed: cannot read %s\n", tracks);
        exit(2);
    }
    while (fgets(line, sizeof line, list)) {
        char *at = line;
        if (!example_timing_field(&at, artist) || !example_timing_field(&at, album) ||
            !example_timing_field(&at, song)) {
            fprintf(stderr, "example_host_timed: a track of %s does not fit\n", tracks);
            exit(2);
        }
        result = example_timing_call(settings, folder, song, album, artist, dialog);
    }
    fclose(list);
    return result;
}

/* GetProcAddress as the example calls it: the export comes back wrapped. */
static FARPROC example_timing_get_proc_address(HMODULE module, const char *name)
{
    FARPROC found = GetProcAddress(module, name);
    if (!found || strcmp(name, "versegrab") != 0)
        return found;
    example_timing_export = (versegrab_fn)(void (*)(void))found;
    return (FARPROC)(void (*)(void))example_timing_versegrab;
}
#define GetProcAddress example_timing_get_proc_address

#endif
