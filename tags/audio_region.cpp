// The FLAC layout (an optional ID3v2 tag, "fLaC", metadata blocks of a
// 4-byte header each, the last one flagged) and a block-wise comparison by
// pread, so neither file's offset is moved.
#include "audio_region.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t compare_block = 1 << 16;

// Succeeds only when all size bytes arrive, so a range that runs past the end of the file fails
// just as a read error does.
bool read_at(int fd, long long at, unsigned char *bytes, size_t size)
{
    return pread(fd, bytes, size, (off_t)at) == (ssize_t)size;
}

// The size of an ID3v2 tag at the start (header, body, footer), 0 without one.
long long id3v2_size(int fd)
{
    unsigned char header[10];
    if (!read_at(fd, 0, header, sizeof header) || memcmp(header, "ID3", 3) != 0)
        return 0;
    // The size is four groups of 7 bits, highest first, and leaves out the 10-byte header: 00 00
    // 02 01 is 2 * 128 + 1 = 257, so the audio layout starts at 267 without a footer.
    long long body = 0;
    for (int i = 6; i < 10; i++)
        body = (body << 7) | (header[i] & 0x7F);
    const bool footer = (header[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

long long file_size(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 ? (long long)info.st_size : -1;
}

} // namespace

bool flac_audio_start(int fd, long long *start)
{
    long long at = id3v2_size(fd);
    unsigned char mark[4];
    if (!read_at(fd, at, mark, sizeof mark) || memcmp(mark, "fLaC", 4) != 0)
        return false;
    at += 4;
    const long long size = file_size(fd);
    bool last = false;
    while (!last) {
        unsigned char header[4];
        if (!read_at(fd, at, header, sizeof header))
            return false;
        last = (header[0] & 0x80) != 0;
        // The block's 24-bit length leaves out its own 4-byte header: a length of 00 00 22 moves
        // on by 4 + 34 = 38 bytes. Each pass moves at least 4 bytes, so the size check below ends
        // the walk even when no block is flagged last.
        at += 4 + ((long long)header[1] << 16 | (long long)header[2] << 8 | header[3]);
        if (at > size)
            return false;
    }
    // The mask ignores the lowest bit, which tells fixed from variable block size, so F8 and F9
    // both pass.
    unsigned char sync[2];
    if (!read_at(fd, at, sync, sizeof sync) || sync[0] != 0xFF || (sync[1] & 0xFE) != 0xF8)
        return false;
    *start = at;
    return true;
}

std::string audio_bytes_mismatch(int original, long long original_start, int copy,
                                 long long copy_start)
{
    const long long original_size = file_size(original), copy_size = file_size(copy);
    // A failed fstat gives a size of -1, which every start from 0 up exceeds, so it is reported
    // here too.
    if (original_start < 0 || copy_start < 0 || original_start > original_size ||
        copy_start > copy_size)
        return "the audio's start is not in the file";
    if (original_size - original_start != copy_size - copy_start)
        return "the audio's length differs";
    // Static, so the 128 KiB stay off the stack; all calls share the blocks, so two must not run
    // at once.
    static unsigned char original_block[compare_block], copy_block[compare_block];
    for (long long done = 0; done < original_size - original_start;) {
        const long long left = original_size - original_start - done;
        // The last block is cut to what is left: 70000 bytes are compared as 65536 and then 4464.
        const size_t size = left < (long long)compare_block ? (size_t)left : compare_block;
        if (!read_at(original, original_start + done, original_block, size) ||
            !read_at(copy, copy_start + done, copy_block, size))
            return "the audio cannot be read back";
        if (memcmp(original_block, copy_block, size) != 0)
            return "the audio bytes differ";
        done += (long long)size;
    }
    return std::string();
}
