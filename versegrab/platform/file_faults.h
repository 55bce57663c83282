// A test's way to make the platform layer's file calls fail, as a full disk,
// a failing device or a locked folder would: one plan of faults per process.
// Kept apart from file_system.cpp so the shipped DLL is built without it.
#pragma once

// The file calls a plan can fail; each is counted on its own.
enum file_operation { file_create, file_write, file_close, file_move, file_operation_count };

#if defined(_WIN32) && !defined(VERSEGRAB_FILE_FAULTS)
// The shipped DLL: no plan, nothing ever fails on purpose.
inline bool file_fault_due(file_operation)
{
    return false;
}
#else
#ifdef __cplusplus
extern "C" {
#endif
// Counts one call of operation and says whether the plan makes this call
// fail. The plan comes from the environment variable VERSEGRAB_FILE_FAULTS
// (read at the first call) unless file_faults_set gave one.
bool file_fault_due(file_operation operation);

// Replaces the plan and starts every count afresh. A plan is a list of
// "create", "write", "close" or "move", each optionally ":N" (the N-th call
// of that kind in the process fails; 1 when N is left out), joined by ",".
// Returns 0, or -1 for a plan it cannot read (then nothing fails).
int file_faults_set(const char *plan_text);
#ifdef __cplusplus
}
#endif
#endif
