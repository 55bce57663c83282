// A whole lookup makes no heap allocation of the module's own. The module's
// objects are linked into this program with malloc, calloc, realloc and the
// C++ allocation functions wrapped; the C library's buffered file functions
// and dlopen allocate inside libc, which the wrapping does not see.
#include "platform/native_host_hooks.h"
#include "versegrab.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>
#include <string>

extern "C" int versegrab(const void *, const char *, char *, char *, char *, void *);

namespace {
bool counting;
int allocations;
char last_status[512]; // fixed: the recorder itself must not allocate
int status_count;
void note(void)
{
    if (counting)
        allocations++;
}
void record_status(void *, int, const char *text)
{
    snprintf(last_status, sizeof last_status, "%s", text);
    status_count++;
}
} // namespace

extern "C" {
void *__real_malloc(size_t);
void *__real_calloc(size_t, size_t);
void *__real_realloc(void *, size_t);
void *__wrap_malloc(size_t size)
{
    note();
    return __real_malloc(size);
}
void *__wrap_calloc(size_t count, size_t size)
{
    note();
    return __real_calloc(count, size);
}
void *__wrap_realloc(void *block, size_t size)
{
    note();
    return __real_realloc(block, size);
}
void *__real__Znwm(size_t);
void *__real__Znam(size_t);
void *__wrap__Znwm(size_t size)
{
    note();
    return __real__Znwm(size);
}
void *__wrap__Znam(size_t size)
{
    note();
    return __real__Znam(size);
}
}

TEST(lookup, allocates_nothing_of_its_own)
{
    char folder[] = "/tmp/vg-allocation-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    std::string folder_text = std::string(folder) + "/";
    unsigned char settings[versegrab_vghost_record_size] = {};
    char song[] = "S", album[] = "B", artist[] = "A";
    platform_set_sinks(record_status, nullptr);

    counting = true;
    int result = versegrab(settings, folder_text.c_str(), song, album, artist, nullptr);
    counting = false;

    platform_set_sinks(nullptr, nullptr);
    EXPECT_EQ(0, result);
    EXPECT_EQ(3, status_count);
    EXPECT_STREQ("Reading: S", last_status) << "the lookup must get as far as the page";
    std::string lyrics = folder_text + "A_B_S.txt";
    FILE *file = fopen(lyrics.c_str(), "rb");
    ASSERT_NE(nullptr, file) << "the lookup stored no lyrics file";
    fclose(file);
    EXPECT_EQ(0, allocations);
    remove(lyrics.c_str());
    rmdir(folder);
}
