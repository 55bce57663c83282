// How far the module reads into the host's settings record: a record of
// exactly versegrab_settings_read_size bytes is placed so that its last byte
// is the last readable byte before a page the process may not touch, and
// lookups that read every field (and that end before connecting) run on it.
// A read past the record is an access fault, not a silent pass.
#include "platform/win32_api.h"
#include "versegrab.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#ifndef _WIN32
#include "platform/native_host_hooks.h"

#include <sys/mman.h>
#include <unistd.h>
#endif

extern "C" int WINAPI versegrab(const void *, const char *, char *, char *, char *, HWND);

namespace {

constexpr size_t status_size = 512;

// Two pages, the second made unreadable; the record ends where it begins.
struct guarded_record {
    unsigned char *pages = nullptr;
    size_t page = 0;
    unsigned char *record = nullptr;
};

guarded_record make_guarded_record()
{
    guarded_record guarded;
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    guarded.page = info.dwPageSize;
    guarded.pages = static_cast<unsigned char *>(
        VirtualAlloc(nullptr, 2 * guarded.page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old_protection;
    if (guarded.pages &&
        !VirtualProtect(guarded.pages + guarded.page, guarded.page, PAGE_NOACCESS, &old_protection))
        guarded.pages = nullptr;
#else
    guarded.page = (size_t)sysconf(_SC_PAGESIZE);
    void *pages =
        mmap(nullptr, 2 * guarded.page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    guarded.pages = pages == MAP_FAILED ? nullptr : static_cast<unsigned char *>(pages);
    if (guarded.pages && mprotect(guarded.pages + guarded.page, guarded.page, PROT_NONE) != 0)
        guarded.pages = nullptr;
#endif
    if (guarded.pages) {
        guarded.record = guarded.pages + guarded.page - versegrab_settings_read_size;
        memset(guarded.record, 0, versegrab_settings_read_size);
    }
    return guarded;
}

void free_guarded_record(guarded_record *guarded)
{
#ifdef _WIN32
    VirtualFree(guarded->pages, 0, MEM_RELEASE);
#else
    munmap(guarded->pages, 2 * guarded->page);
#endif
}

// The last status text the module set: natively through the platform's
// sink, on Windows read back from a real status control.
#ifdef _WIN32
struct status_dialog {
    HWND window = nullptr;
    status_dialog()
    {
        window =
            CreateWindowExA(0, "STATIC", "", 0, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
        CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 100, 20, window,
                        reinterpret_cast<HMENU>(VERSEGRAB_STATUS_CONTROL_ID), nullptr, nullptr);
    }
    ~status_dialog() { DestroyWindow(window); }
    HWND handle() const { return window; }
    std::string last()
    {
        char text[status_size] = {};
        GetDlgItemTextA(window, VERSEGRAB_STATUS_CONTROL_ID, text, sizeof text);
        return text;
    }
};
#else
char recorded_status[status_size];
void record_status(void *, int, const char *text)
{
    snprintf(recorded_status, sizeof recorded_status, "%s", text);
}
struct status_dialog {
    status_dialog()
    {
        recorded_status[0] = 0;
        platform_set_sinks(record_status, nullptr);
    }
    ~status_dialog() { platform_set_sinks(nullptr, nullptr); }
    HWND handle() const { return nullptr; }
    std::string last() { return recorded_status; }
};
#endif

void put_text(unsigned char *record, int offset, const std::string &text, bool terminated)
{
    memcpy(record + offset, text.data(), text.size());
    if (terminated)
        record[offset + text.size()] = 0;
}

struct record_case {
    const char *name;
    std::string proxy_host, proxy_user, password;
    bool password_terminated; // false: the password runs to the record's end
    std::string artist;
    const char *status;
};

} // namespace

TEST(settings_record, module_reads_nothing_past_its_read_size)
{
    const std::string long_artist(4000, 'a');
    const record_case cases[] = {
        // 171 password bytes with no terminator at all: the length check stops
        // at the record's last byte and refuses.
        {"password_unterminated_to_the_end", "proxy", "u", std::string(171, 'p'), false, "A",
         "Proxy user and password too long (at most 170 characters together)"},
        // 170 characters ending on the last byte's terminator, one over the
        // limit with the user.
        {"password_terminator_on_last_byte", "proxy", "u", std::string(170, 'p'), true, "A",
         "Proxy user and password too long (at most 170 characters together)"},
        // Credentials within the limit are encoded into the request (the
        // password read to its terminator); the request is then too long.
        {"credentials_encoded", "proxy", "u", std::string(169, 'p'), true, long_artist,
         "Search request too long (at most 4095 bytes)"},
        // The user field full and unterminated: read to its end, refused.
        {"user_field_unterminated", "proxy", std::string(versegrab_proxy_user_size, 'u'), "", true,
         "A", "Proxy user and password too long (at most 170 characters together)"},
        // The proxy host field full and unterminated up to the server port.
        {"proxy_host_unterminated", std::string(versegrab_proxy_host_size, 'h'), "", "", true, "A",
         "Proxy host name too long (it must end within its field)"},
    };
    for (const record_case &row : cases) {
        SCOPED_TRACE(row.name);
        guarded_record guarded = make_guarded_record();
        ASSERT_NE(nullptr, guarded.pages);
        put_text(guarded.record, versegrab_proxy_host_offset, row.proxy_host,
                 row.proxy_host.size() < (size_t)versegrab_proxy_host_size);
        put_text(guarded.record, versegrab_proxy_user_offset, row.proxy_user,
                 row.proxy_user.size() < (size_t)versegrab_proxy_user_size);
        put_text(guarded.record, versegrab_proxy_password_offset, row.password,
                 row.password_terminated);
        std::string artist = row.artist;
        char album[] = "B", song[] = "S";
        status_dialog dialog;
        int result = versegrab(guarded.record, "out/", song, album, &artist[0], dialog.handle());
        EXPECT_EQ(0, result);
        EXPECT_EQ(row.status, dialog.last());
        free_guarded_record(&guarded);
    }
}

// Where the proxy host's limit stands in the order of the refusals (vghost
// cannot leave the field unended, so the scenario family refusal_order has
// the rest): after the song, before the port in use.
TEST(settings_record, proxy_host_is_checked_after_the_song_and_before_the_port)
{
    struct order_case {
        const char *name;
        std::string song;
        const char *status;
    } cases[] = {
        {"song_first", std::string(244, 's'), "Song title too long (at most 243 characters)"},
        {"then_proxy_host", "S", "Proxy host name too long (it must end within its field)"},
    };
    for (const order_case &row : cases) {
        SCOPED_TRACE(row.name);
        guarded_record guarded = make_guarded_record();
        ASSERT_NE(nullptr, guarded.pages);
        put_text(guarded.record, versegrab_proxy_host_offset,
                 std::string(versegrab_proxy_host_size, 'h'), false);
        // 1000000000: ten digits, past the port's limit.
        const unsigned char port[4] = {0x00, 0xCA, 0x9A, 0x3B};
        memcpy(guarded.record + versegrab_proxy_port_offset, port, sizeof port);
        std::string song = row.song;
        char artist[] = "A", album[] = "B";
        status_dialog dialog;
        EXPECT_EQ(0, versegrab(guarded.record, "out/", &song[0], album, artist, dialog.handle()));
        EXPECT_EQ(row.status, dialog.last());
        free_guarded_record(&guarded);
    }
}
