// A run of `vgtags write`: the JOBS file read strictly (a malformed line is
// an error naming its line), the sidecars that existed before the run
// noted before anything is written, and each job's sidecars and embedding
// done in order with the outcome and reason of each. Separate from the
// program, which owns the command line, the signals and the output lines.
#pragma once

#include "lyrics_embed.h"

#include <set>
#include <string>
#include <vector>

// One line of JOBS: AUDIO, TEXT_FILE, LRC_FILE (may be empty), TIMED_FILE
// (may be empty), raw bytes.
struct write_job {
    std::string audio, text_file, lrc_file, timed_file;
};

struct write_options {
    bool beside = false, embed = false, force = false;
};

// What became of one job. beside and embedded say whether the part was
// written (or, for sidecars, shared with an earlier job of the same base
// name); each reason is "" when written.
struct job_result {
    bool beside = false;
    std::vector<std::string> sidecars;
    std::string beside_reason;
    bool embedded = false;
    std::string embedded_reason;
    bool failed = false;      // an error, not a rule, kept a part from being written
    bool interrupted = false; // a stop signal ended the job before it was done
    bool wrote_any = false;   // something of the job is in place
};

// The jobs of a JOBS file's bytes: one per line, each ended by LF, four
// fields separated by TAB, AUDIO and TEXT_FILE not empty, no NUL byte.
// False with *error ("line 3: expected 4 tab-separated fields, found 2").
bool parse_jobs(const std::string &bytes, std::vector<write_job> *jobs, std::string *error);
// The timed lines of a TIMED_FILE's bytes: `MILLISECONDS<TAB>TEXT` each
// ended by LF, the time digits that fit 32 bits, the text UTF-8 without
// NUL. False with *error naming the line.
bool parse_timed_lines(const std::string &bytes, std::vector<timed_lyrics_line> *lines,
                       std::string *error);

// The run's state from one job to the next.
struct write_run {
    write_options options;
    std::vector<write_job> jobs;
    std::set<std::string> existed;   // sidecar paths there before the run
    std::vector<job_result> results; // of the jobs done, in order
};

// Notes every job's sidecar targets that exist now, before any is written.
void note_existing_sidecars(write_run *run);
// Runs job number index (0-based) and appends its result to run->results.
void run_write_job(write_run *run, size_t index);
