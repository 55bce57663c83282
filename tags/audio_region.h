// Where a file's audio begins, and whether two files hold the same bytes
// from there to their ends: the check that writing tags moved the audio of
// a FLAC or MP3 file without changing one byte of it. The FLAC metadata
// blocks are walked here rather than by TagLib, so the check does not trust
// the code whose writing it checks.
#pragma once

#include <string>

// The offset of a FLAC file's first audio frame: after a leading ID3v2 tag
// if any, the "fLaC" mark and every metadata block, where a frame sync
// (0xFFF8 or 0xFFF9) must follow. False when the file is not laid out so.
bool flac_audio_start(int fd, long long *start);
// "" when the bytes of original from original_start to its end equal those
// of copy from copy_start to its end, else what differs.
std::string audio_bytes_mismatch(int original, long long original_start, int copy,
                                 long long copy_start);
