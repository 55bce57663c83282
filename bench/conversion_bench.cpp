// Measures convert_page_text on one long song page beside its floor, fifteen
// memcpy of the same text between the two edit buffers, in the same run, and
// prints how many floors the conversion costs on each of the editor's block
// paths that this build and processor have (AVX2, SSE2, memchr).
#include "song_page.h"
#include "text/block_scan.h"
#include "text/conversion.h"
#include "text/editor.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const int edit_count = 15; // the conversion's edits: the floor copies this many times

const std::string &page()
{
    static const std::string text = long_song_page();
    return text;
}

// The paths, fastest first, with the names the benchmarks and ratios carry.
struct measured_path {
    block_path path;
    const char *name;
};
const measured_path measured_paths[] = {
    {block_path_avx2, "avx2"}, {block_path_sse2, "sse2"}, {block_path_memchr, "memchr"}};

void bm_convert_page_text(benchmark::State &state, block_path path)
{
    const std::string &text = page();
    select_block_path(path); // runs of the paths interleave: each selects its own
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

const size_t path_count = sizeof measured_paths / sizeof measured_paths[0];

// Keeps each benchmark's fastest real time per iteration over its runs
// (repetitions, when asked for), so the ratios printed after the console table
// compare each conversion with the floor at their least disturbed.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    ratio_reporter() : ConsoleReporter(OO_Tabular) {} // plain text, so the ratio lines read clean
    double conversion[path_count] = {}, floor = 0;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const std::string name = run.benchmark_name();
            double *fastest = name.find("bm_floor_fifteen_memcpy") == 0 ? &floor : nullptr;
            for (size_t i = 0; i < path_count; ++i)
                if (name.find(std::string("bm_convert_page_text/") + measured_paths[i].name) == 0)
                    fastest = &conversion[i];
            const double per_iteration = run.GetAdjustedRealTime();
            if (fastest && (*fastest == 0 || per_iteration < *fastest))
                *fastest = per_iteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The page must convert as a real one does: the cuts keep nearly all.
    memcpy(edit_buffers[0], page().c_str(), page().size() + 1);
    convert_page_text();
    printf("page: %zu bytes, lyrics text: %zu bytes\n", page().size(), strlen(current_text()));

    for (const measured_path &path : measured_paths) {
        if (!select_block_path(path.path)) {
            printf("%s loops: not in this build or not on this processor\n", path.name);
            continue;
        }
        benchmark::RegisterBenchmark((std::string("bm_convert_page_text/") + path.name).c_str(),
                                     bm_convert_page_text, path.path);
    }
    select_block_path(block_path_unset);
    benchmark::RegisterBenchmark("bm_floor_fifteen_memcpy", bm_floor_fifteen_memcpy);

    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (size_t i = 0; i < path_count; ++i)
        if (reporter.conversion[i] > 0 && reporter.floor > 0)
            printf("convert_page_text (%s loops) / floor = %.2f\n", measured_paths[i].name,
                   reporter.conversion[i] / reporter.floor);
    return 0;
}
