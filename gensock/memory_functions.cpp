// memcpy and memset for gensck32.dll, which links no C runtime: GCC emits
// calls to both (struct copies, zero fills) even where the source names
// neither. A file of its own because it alone must be built without GCC's
// rewrite of byte loops into those calls, which would make them call themselves.
#include <stddef.h>

extern "C" {

// Copies count bytes from source to destination, which must not overlap.
// Returns destination.
void *memcpy(void *destination, const void *source, size_t count)
{
    unsigned char *to = (unsigned char *)destination;
    const unsigned char *from = (const unsigned char *)source;
    while (count--)
        *to++ = *from++;
    return destination;
}

// Fills count bytes at destination with the low byte of value. Returns
// destination.
void *memset(void *destination, int value, size_t count)
{
    unsigned char *to = (unsigned char *)destination;
    while (count--)
        *to++ = (unsigned char)value;
    return destination;
}
}
