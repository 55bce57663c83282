// A test's way to make the platform layer's file calls fail, as a full disk,
// a failing device or a locked folder would: one plan of faults per process.
// Kept apart from file_system.cpp so the shipped DLL is built without it.
#pragma once

// The file calls a plan can fail; each is counted on its own.
enum file_operation {
    file_create,
    file_open,
    file_write,
    file_close,
    file_move,
    file_operation_count
};

// What a plan makes of one call: nothing; a failure the call reports; or,
// for a write or a close, a loss it does not report (the write stores
// nothing, the close drops what the stream still buffers), as a device that
// acknowledges what it never stores.
enum file_fault { fault_none, fault_fails, fault_lost };

#if defined(_WIN32) && !defined(VERSEGRAB_FILE_FAULTS)
// The shipped DLL: no plan, nothing ever fails on purpose.
inline file_fault file_fault_for(file_operation)
{
    return fault_none;
}
#else
#ifdef __cplusplus
extern "C" {
#endif
// Counts one call of operation and says what the plan makes of it. The plan
// comes from the environment variable VERSEGRAB_FILE_FAULTS (read at the
// first call) unless file_faults_set gave one.
file_fault file_fault_for(file_operation operation);

// Replaces the plan and starts every count afresh. A plan is a list of
// "create", "open", "write", "close", "move", "lost-write" or "lost-close",
// each optionally ":N" (the N-th call of that kind in the process, counted
// with every call of the kind, fails or is lost; 1 when N is left out),
// joined by ",". Returns 0, or -1 for a plan it cannot read (then nothing
// fails).
int file_faults_set(const char *plan_text);
#ifdef __cplusplus
}
#endif
#endif
