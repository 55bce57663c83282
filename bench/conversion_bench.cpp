// Measures convert_page_text on one long song page beside its floor, fifteen
// memcpy of the same text between the two edit buffers, in the same run, and
// prints how many floors the conversion costs. On x86-64 it then hands over to
// its twin built for the editor's SSE2 loops, which prints the same for them.
#include "conversion.h"
#include "editor.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const int edit_count = 15; // the conversion's edits: the floor copies this many times

// A song page of exactly edit_text_limit bytes, as the read delivers it: a
// short reply header, the three headings, verses with <BR> line ends, blank
// lines, leading spaces, entities and 0xB9, and the rule and a footer at the
// very end, so both cuts keep nearly all of it.
std::string long_song_page()
{
    std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                       "<HTML><HEAD><TITLE>Artist - Song</TITLE></HEAD><BODY>\n<CENTER>\n"
                       "<FONT SIZE=6><I><B>The Artist</B></I></FONT><BR>\n"
                       "<FONT SIZE=5><I><B>The Album</B></I></FONT><P>\n</CENTER>\n"
                       "<I><B>The Song</B></I><P>\n";
    const std::string tail = "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>\nfooter\n</BODY></HTML>\n";
    const char *const verse[] = {
        "There\xB9s a dark and a troubled side of life<BR>\n",
        "There\xB9s a bright and a sunny side, too<BR>\n",
        "  Though we meet with the darkness &lt;and&gt; strife<BR>\n",
        "The sunny side we also may view<BR>\n",
        "<BR>\n",
        " Keep on the sunny side, always on the sunny side<BR>\n",
        "Keep on the sunny side of life &amp; all<BR>\n",
        "<BR>\n",
    };
    for (size_t line = 0;; ++line) {
        const char *next = verse[line % (sizeof verse / sizeof verse[0])];
        if (page.size() + strlen(next) + tail.size() > (size_t)edit_text_limit)
            break;
        page += next;
    }
    page += std::string(edit_text_limit - tail.size() - page.size(), 'x');
    return page + tail;
}

const std::string &page()
{
    static const std::string text = long_song_page();
    return text;
}

void bm_convert_page_text(benchmark::State &state)
{
    const std::string &text = page();
    for (auto _ : state) {
        // The page is read into the first buffer before every conversion.
        memcpy(edit_buffers[0], text.c_str(), text.size() + 1);
        convert_page_text();
        benchmark::DoNotOptimize(current_text()[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void bm_floor_fifteen_memcpy(benchmark::State &state)
{
    const std::string &text = page();
    memcpy(edit_buffers[0], text.c_str(), text.size() + 1);
    for (auto _ : state) {
        for (int edit = 0; edit < edit_count; ++edit) {
            memcpy(edit_buffers[(edit + 1) & 1], edit_buffers[edit & 1], text.size() + 1);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(edit_buffers[1][0]);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

BENCHMARK(bm_convert_page_text);
BENCHMARK(bm_floor_fifteen_memcpy);

// Keeps each benchmark's fastest real time per iteration over its runs
// (repetitions, when asked for), so the ratio printed after the console table
// compares the two at their least disturbed.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    ratio_reporter() : ConsoleReporter(OO_Tabular) {} // plain text, so the ratio line reads clean
    double conversion = 0, floor = 0;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const std::string name = run.benchmark_name();
            const double per_iteration = run.GetAdjustedRealTime();
            double *fastest = name.find("bm_convert_page_text") == 0      ? &conversion
                              : name.find("bm_floor_fifteen_memcpy") == 0 ? &floor
                                                                          : nullptr;
            if (fastest && (*fastest == 0 || per_iteration < *fastest))
                *fastest = per_iteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Initialize takes its own flags out of argv; the twin gets them all.
    std::vector<char *> original_argv(argv, argv + argc + 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The page must convert as a real one does: the cuts keep nearly all.
    memcpy(edit_buffers[0], page().c_str(), page().size() + 1);
    convert_page_text();
#ifdef VG_EDITOR_NO_AVX2
    const char *const path_name = " (SSE2 loops)";
#else
    const char *const path_name = "";
#endif
    printf("page: %zu bytes, lyrics text: %zu bytes%s\n", page().size(), strlen(current_text()),
           path_name);

    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.conversion > 0 && reporter.floor > 0)
        printf("convert_page_text%s / floor = %.2f\n", path_name,
               reporter.conversion / reporter.floor);
#ifdef VG_SSE2_BENCH
    // The twin built for the SSE2 loops measures the same, with its own floor.
    fflush(stdout);
    execv(VG_SSE2_BENCH, original_argv.data());
    perror(VG_SSE2_BENCH);
    return 1;
#else
    return 0;
#endif
}
