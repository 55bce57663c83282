// The socket library through its exported names, loaded the way the module
// loads it, against loopback servers that each test starts and stops itself:
// connect codes, byte-exact reception across refills, end, stall and reset
// codes, the connection timeout against a server that trickles, sending,
// handles, the handle table and repeated load and unload.
#include "connection_table.h"
#include "gensock.h"
#include "loopback_server.h"
#include "platform/win32_api.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#ifndef _WIN32
#include <dirent.h>
#endif

namespace {

// Short settings so that every wait for a timeout stays well under a second.
const char short_timeout_ms[] = "300";
// What a test that must not wait for a timeout allows before one fires.
const char long_timeout_ms[] = "5000";
// Half the library's default timeouts: a wait shorter than this shows that
// the short setting took effect, on however slow a machine.
const unsigned int setting_took_effect_ms = 5000;

// Larger than any host name, with room to show a write past the given size.
const int host_name_buffer_size = 256;

// A value that no call of the library writes, to show an output left alone.
const socktag junk_handle = 0x5A5A5A5A;

struct gensock_entries {
    gensock_connect_fn connect;
    gensock_getchar_fn getchar;
    gensock_put_data_fn put_data;
    gensock_close_fn close;
    gensock_gethostname_fn gethostname;
    gensock_put_data_buffered_fn put_data_buffered;
    gensock_put_data_flush_fn put_data_flush;
};

// The process environment, which the library reads (on Windows with
// GetEnvironmentVariableA, not the C runtime's copy); "" reads as unset.
void set_setting(const char *name, const char *value)
{
#ifdef _WIN32
    SetEnvironmentVariableA(name, *value ? value : nullptr);
#else
    setenv(name, value, 1);
#endif
}

// A page with every byte value, zero bytes included, in an order that shows
// a lost, doubled or swapped byte.
std::string test_page(size_t length)
{
    std::string page(length, 0);
    uint32_t state = 12345;
    for (size_t i = 0; i < length; i++) {
        state = state * 1103515245u + 12345u;
        page[i] = (char)(state >> 16);
    }
    return page;
}

bool running_under_wine()
{
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

class gensock_test : public ::testing::Test {
  protected:
    HMODULE library = nullptr;
    gensock_entries api = {};
    loopback_server server;
    socktag open_handles[connection_table_size + 1] = {};

    void SetUp() override
    {
        set_setting("GENSOCK_CONNECT_TIMEOUT_MS", long_timeout_ms);
        set_setting("GENSOCK_READ_TIMEOUT_MS", long_timeout_ms);
        set_setting("GENSOCK_CONNECTION_TIMEOUT_MS", ""); // the default, two minutes
        ASSERT_TRUE(load_library()) << "gensck32 or one of its seven names is missing";
    }

    void TearDown() override
    {
        for (socktag &handle : open_handles)
            if (handle != 0 && api.close)
                api.close(handle);
        stop_server(&server);
        if (library)
            FreeLibrary(library);
    }

    // The module's way: the library's plain name, the seven names by
    // GetProcAddress. The test program lies beside the library.
    bool load_library()
    {
        library = LoadLibraryExA("gensck32.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (!library)
            return false;
        struct {
            const char *name;
            void *slot;
        } names[] = {
            {"gensock_connect", &api.connect},
            {"gensock_getchar", &api.getchar},
            {"gensock_put_data", &api.put_data},
            {"gensock_close", &api.close},
            {"gensock_gethostname", &api.gethostname},
            {"gensock_put_data_buffered", &api.put_data_buffered},
            {"gensock_put_data_flush", &api.put_data_flush},
        };
        for (auto &entry : names) {
            FARPROC address = GetProcAddress(library, entry.name);
            if (!address)
                return false;
            memcpy(entry.slot, &address, sizeof address);
        }
        return true;
    }

    // Connects and remembers the handle so that TearDown closes it.
    int connect(const char *host, const char *service, socktag *handle, int slot = 0)
    {
        int code = api.connect(host, service, handle);
        if (code == 0)
            open_handles[slot] = *handle;
        return code;
    }

    int close(socktag handle, int slot = 0)
    {
        open_handles[slot] = 0;
        return api.close(handle);
    }

    std::string port_text(int port) { return std::to_string(port); }

    // Reads until the first nonzero code; returns the bytes, the code in *code.
    std::string read_all(socktag handle, int *code)
    {
        std::string bytes;
        char byte;
        while ((*code = api.getchar(handle, 0, &byte)) == 0)
            bytes += byte;
        return bytes;
    }
};

TEST_F(gensock_test, connect_gives_the_code_for_each_kind_of_target)
{
    ASSERT_TRUE(start_server(&server, AF_INET, serve_page_then_close, ""));
    os_socket refusing = os_invalid_socket;
    int refusing_port = bind_refusing_port(&refusing);
    ASSERT_NE(0, refusing_port);
    std::string open_port = port_text(server.port);
    std::string closed_port = port_text(refusing_port);
    struct connect_case {
        const char *name;
        const char *host;
        const char *service;
        int expected;
    } cases[] = {
        {"listening port", "127.0.0.1", open_port.c_str(), 0},
        {"localhost by name", "localhost", open_port.c_str(), 0},
        {"bound port that does not listen", "127.0.0.1", closed_port.c_str(),
         gensock_error_refused},
        {"host under .invalid", "versegrab-test.invalid", open_port.c_str(),
         gensock_error_resolve_host},
        {"empty host", "", open_port.c_str(), gensock_error_resolve_host},
        {"unknown service name", "127.0.0.1", "no-such-service-here",
         gensock_error_resolve_service},
        {"port 0", "127.0.0.1", "0", gensock_error_resolve_service},
        {"port above 65535", "127.0.0.1", "65536", gensock_error_resolve_service},
        {"empty service", "127.0.0.1", "", gensock_error_resolve_service},
    };
    for (const connect_case &row : cases) {
        socktag handle = junk_handle;
        int code = connect(row.host, row.service, &handle);
        EXPECT_EQ(row.expected, code) << row.name;
        if (code == 0) {
            EXPECT_NE(junk_handle, handle) << row.name << ": handle not written";
            EXPECT_EQ(0, close(handle)) << row.name;
        } else {
            EXPECT_EQ(junk_handle, handle) << row.name << ": handle written on failure";
        }
    }
    os_close(refusing);
}

TEST_F(gensock_test, connect_resolves_a_service_name)
{
    // "http" is port 80, where nothing of ours listens: a refusal or a
    // connection both show that the name resolved.
    socktag handle = junk_handle;
    int code = connect("127.0.0.1", "http", &handle);
    EXPECT_NE(gensock_error_resolve_service, code);
    EXPECT_TRUE(code == 0 || code == gensock_error_refused) << "got " << code;
}

TEST_F(gensock_test, connect_times_out_when_the_server_never_answers)
{
    // A listener that never accepts, with a backlog of 0: once its queue is
    // full the system drops further connection requests unanswered.
    ASSERT_TRUE(start_server(&server, AF_INET, serve_page_then_close, "", false, 0));
    set_setting("GENSOCK_CONNECT_TIMEOUT_MS", short_timeout_ms);
    std::string port = port_text(server.port);
    int code = 0;
    int attempt = 0;
    unsigned int waited = 0;
    for (; attempt < connection_table_size && code == 0; attempt++) {
        socktag handle = 0;
        unsigned int start = os_milliseconds();
        code = connect("127.0.0.1", port.c_str(), &handle, attempt);
        waited = os_milliseconds() - start;
    }
    EXPECT_EQ(gensock_error_connect, code) << "after " << attempt << " connections";
    EXPECT_LT(waited, setting_took_effect_ms) << "GENSOCK_CONNECT_TIMEOUT_MS was not used";
}

TEST_F(gensock_test, getchar_hands_out_every_byte_then_4016)
{
    const size_t sizes[] = {0,
                            1,
                            4096,
                            connection_receive_buffer_size,
                            connection_receive_buffer_size + 1,
                            3 * connection_receive_buffer_size + 123,
                            1 << 20};
    for (size_t size : sizes) {
        SCOPED_TRACE("page of " + std::to_string(size) + " bytes");
        std::string page = test_page(size);
        ASSERT_TRUE(start_server(&server, AF_INET, serve_page_then_close, page));
        socktag handle = 0;
        ASSERT_EQ(0, connect("127.0.0.1", port_text(server.port).c_str(), &handle));
        int code = 0;
        std::string got = read_all(handle, &code);
        EXPECT_EQ(gensock_end_of_data, code);
        EXPECT_EQ(page.size(), got.size());
        EXPECT_TRUE(got == page) << "bytes differ";
        char byte = 'x';
        EXPECT_EQ(gensock_end_of_data, api.getchar(handle, 0, &byte)) << "end must stay the end";
        EXPECT_EQ('x', byte);
        EXPECT_EQ(0, close(handle));
        stop_server(&server);
    }
}

TEST_F(gensock_test, getchar_gives_4013_when_the_server_stalls)
{
    struct stall_case {
        const char *name;
        size_t bytes_before_stall;
    } cases[] = {
        {"accepts and never answers", 0},
        {"stalls in the middle of the page", 5000},
    };
    set_setting("GENSOCK_READ_TIMEOUT_MS", short_timeout_ms);
    for (const stall_case &row : cases) {
        std::string page = test_page(row.bytes_before_stall);
        ASSERT_TRUE(start_server(&server, AF_INET, serve_page_then_stall, page)) << row.name;
        socktag handle = 0;
        ASSERT_EQ(0, connect("127.0.0.1", port_text(server.port).c_str(), &handle)) << row.name;
        int code = 0;
        unsigned int start = os_milliseconds();
        std::string got = read_all(handle, &code);
        unsigned int waited = os_milliseconds() - start;
        EXPECT_EQ(gensock_error_wait, code) << row.name;
        EXPECT_TRUE(got == page) << row.name << ": got " << got.size() << " bytes";
        EXPECT_LT(waited, setting_took_effect_ms) << row.name << ": GENSOCK_READ_TIMEOUT_MS unused";
        EXPECT_EQ(0, close(handle)) << row.name;
        stop_server(&server);
    }
}

TEST_F(gensock_test, only_well_formed_timeout_settings_are_used)
{
    // The server answers after a pause longer than the short setting; a
    // setting that is not a plain positive number must leave the default,
    // which outlasts the pause, never a timeout of 0 or a partly read number.
    // Either timeout set to 50 ends the read; the other stays long.
    const int pause_ms = 150;
    const char *names[] = {"GENSOCK_READ_TIMEOUT_MS", "GENSOCK_CONNECTION_TIMEOUT_MS"};
    struct setting_case {
        const char *value;
        int expected;
    } cases[] = {
        {"50", gensock_error_wait},
        {"50ms", gensock_end_of_data},
        {"abc", gensock_end_of_data},
        {"0", gensock_end_of_data},
        {"-50", gensock_end_of_data},
        {"", gensock_end_of_data},
        {"99999999999", gensock_end_of_data},
        // Longer than the library reads: refused whole, never cut to "...050".
        {"0000000000000000000000000000050ms", gensock_end_of_data},
    };
    for (const char *name : names) {
        for (const setting_case &row : cases) {
            std::string label = std::string(name) + "=\"" + row.value + "\"";
            server.pause_ms = pause_ms;
            ASSERT_TRUE(start_server(&server, AF_INET, serve_page_after_pause, "late"));
            set_setting(name, row.value);
            socktag handle = 0;
            ASSERT_EQ(0, connect("127.0.0.1", port_text(server.port).c_str(), &handle)) << label;
            int code = 0;
            std::string got = read_all(handle, &code);
            EXPECT_EQ(row.expected, code) << label;
            EXPECT_EQ(row.expected == gensock_error_wait ? "" : "late", got) << label;
            EXPECT_EQ(0, close(handle)) << label;
            stop_server(&server);
        }
        set_setting("GENSOCK_READ_TIMEOUT_MS", long_timeout_ms);
        set_setting("GENSOCK_CONNECTION_TIMEOUT_MS", "");
    }
}

TEST_F(gensock_test, a_reply_must_end_within_the_connection_timeout)
{
    // A byte every 50 ms never lets the read timeout (5 s) run out; only the
    // connection timeout, counted from the connect, ends such a reply, with
    // the code of a read that timed out. A reply that ends in time is whole.
    const unsigned int connection_timeout_ms = 1500;
    // What a loaded machine, Wine or the sanitizers may add to the timeout.
    const unsigned int lateness_allowed_ms = 500;
    // A clock that ticks in steps of up to 16 ms (GetTickCount) may read short.
    const unsigned int clock_step_ms = 20;
    set_setting("GENSOCK_CONNECTION_TIMEOUT_MS", std::to_string(connection_timeout_ms).c_str());
    struct trickle_case {
        const char *name;
        server_behaviour behaviour;
        std::string page;
        int pause_ms;      // the server's pause between bytes
        int read_after_ms; // how long after the connect the first read starts
        int expected;
    } cases[] = {
        // 1200 bytes take a minute, longer than the server lives.
        {"a byte every 50 ms, never ending", serve_page_trickled, test_page(1200), 50, 0,
         gensock_error_wait},
        {"accepts and never answers", serve_page_then_stall, "", 0, 0, gensock_error_wait},
        {"never answers, first read 1 s after the connect", serve_page_then_stall, "", 0, 1000,
         gensock_error_wait},
        {"a byte every 50 ms, ending after 0.5 s", serve_page_trickled, test_page(10), 50, 0,
         gensock_end_of_data},
        {"256 KiB at once", serve_page_then_close, test_page(256 << 10), 0, 0, gensock_end_of_data},
    };
    for (const trickle_case &row : cases) {
        server.pause_ms = row.pause_ms;
        ASSERT_TRUE(start_server(&server, AF_INET, row.behaviour, row.page)) << row.name;
        socktag handle = 0;
        unsigned int start = os_milliseconds();
        ASSERT_EQ(0, connect("127.0.0.1", port_text(server.port).c_str(), &handle)) << row.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(row.read_after_ms));
        int code = 0;
        std::string got = read_all(handle, &code);
        unsigned int waited = os_milliseconds() - start;
        EXPECT_EQ(row.expected, code) << row.name << " after " << waited << " ms";
        if (row.expected == gensock_end_of_data) {
            EXPECT_TRUE(got == row.page) << row.name << ": got " << got.size() << " bytes";
        } else {
            EXPECT_TRUE(got == row.page.substr(0, got.size())) << row.name << ": bytes differ";
            EXPECT_GE(waited, connection_timeout_ms - clock_step_ms) << row.name;
            EXPECT_LT(waited, connection_timeout_ms + lateness_allowed_ms) << row.name;
            char byte = 'x';
            unsigned int again = os_milliseconds();
            EXPECT_EQ(gensock_error_wait, api.getchar(handle, 0, &byte)) << row.name;
            EXPECT_LT(os_milliseconds() - again, 100u) << row.name << ": waited again";
            if (row.behaviour == serve_page_trickled) {
                EXPECT_GE(got.size(), 10u) << row.name << ": the trickle did not arrive";
            }
        }
        EXPECT_EQ(0, close(handle)) << row.name;
        stop_server(&server);
    }
}

TEST_F(gensock_test, getchar_gives_4013_again_after_a_read_timeout)
{
    // The bytes come after the read timeout has run out. A socket whose
    // receive timed out is in an undefined state under Winsock, so the late
    // bytes must not be handed out: every later read gives 4013 at once.
    server.pause_ms = 600;
    ASSERT_TRUE(start_server(&server, AF_INET, serve_page_after_pause, "late"));
    set_setting("GENSOCK_READ_TIMEOUT_MS", "100");
    socktag handle = 0;
    ASSERT_EQ(0, connect("127.0.0.1", port_text(server.port).c_str(), &handle));
    char byte = 'x';
    EXPECT_EQ(gensock_error_wait, api.getchar(handle, 0, &byte));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the page is here now
    unsigned int start = os_milliseconds();
    EXPECT_EQ(gensock_error_wait, api.getchar(handle, 0, &byte)) << "late bytes handed out";
    EXPECT_EQ(gensock_error_wait, api.getchar(handle, 0, &byte));
    EXPECT_LT(os_milliseconds() - start, 100u) << "waited again instead of repeating the code";
    EXPECT_EQ('x', byte);
    EXPECT_EQ(0, close(handle));
}

TEST_F(gensock_test, a_reset_connection_reads_as_4009_and_stays_failed)
{
    // A real reset (SO_LINGER 0, then close), with and without part of the
    // reply before it, arriving while the reader waits for bytes: it must not
    // pass for the end of the reply, under Wine as natively. A reset that is
    // already there when the reader asks reads as an orderly end under Wine 8
    // (see refill_receive_buffer), so that row runs natively only.
    struct reset_case {
        const char *name;
        server_behaviour behaviour;
        size_t bytes_before_reset;
        int pause_ms; // before the reset, or before the reader asks
        bool under_wine;
    } cases[] = {
        {"reset before any byte, reader waiting", serve_page_then_reset_when_told, 0, 200, true},
        {"part of the reply, then a reset while the reader waits", serve_page_then_reset_when_told,
         connection_receive_buffer_size + 100, 200, true},
        {"part of the reply and a reset, both there before the reader asks", serve_page_then_reset,
         connection_receive_buffer_size + 100, 300, false},
    };
    for (const reset_case &row : cases) {
        if (running_under_wine() && !row.under_wine)
            continue;
        std::string page = test_page(row.bytes_before_reset);
        server.pause_ms = row.pause_ms;
        ASSERT_TRUE(start_server(&server, AF_INET, row.behaviour, page)) << row.name;
        socktag handle = 0;
        ASSERT_EQ(0, connect("127.0.0.1", port_text(server.port).c_str(), &handle)) << row.name;
        if (row.behaviour == serve_page_then_reset)
            std::this_thread::sleep_for(std::chrono::milliseconds(row.pause_ms));
        std::string got;
        char byte;
        while (got.size() < page.size() && api.getchar(handle, 0, &byte) == 0)
            got += byte;
        EXPECT_TRUE(got == page) << row.name << ": got " << got.size() << " bytes";
        if (row.behaviour == serve_page_then_reset_when_told) {
            EXPECT_EQ(0, api.put_data(handle, "r", 1)) << row.name << ": read it, reset now";
        }
        EXPECT_EQ(gensock_error_reading, api.getchar(handle, 0, &byte)) << row.name;
        EXPECT_EQ(gensock_error_reading, api.getchar(handle, 0, &byte))
            << row.name << ": the failure must stay";
        EXPECT_EQ(0, close(handle)) << row.name;
        stop_server(&server);
    }
}

TEST_F(gensock_test, put_data_sends_every_byte_in_order)
{
    ASSERT_TRUE(start_server(&server, AF_INET, serve_sink, ""));
    socktag handle = 0;
    ASSERT_EQ(0, connect("127.0.0.1", port_text(server.port).c_str(), &handle));
    // Larger than any socket buffer, so the sends are partial and repeated.
    std::string large = test_page(3 << 20);
    std::string expected;
    EXPECT_EQ(0, api.put_data(handle, "GET /\r\n", 7));
    expected += "GET /\r\n";
    EXPECT_EQ(0, api.put_data(handle, nullptr, 0)) << "nothing to send is no failure";
    EXPECT_EQ(0, api.put_data(handle, large.data(), (unsigned long)large.size()));
    expected += large;
    EXPECT_EQ(0, close(handle));
    stop_server(&server);
    EXPECT_EQ(expected.size(), server.received.size());
    EXPECT_TRUE(server.received == expected) << "bytes differ";
}

TEST_F(gensock_test, put_data_gives_4002_when_the_peer_cannot_take_the_bytes)
{
    struct send_case {
        const char *name;
        server_behaviour behaviour;
    } cases[] = {
        // Loopback buffers hold a few MiB; 32 MiB cannot fit while nobody reads.
        {"peer never reads", serve_page_then_stall},
        // A send to a reset connection must fail, not raise SIGPIPE.
        {"peer reset the connection", serve_page_then_reset},
    };
    set_setting("GENSOCK_READ_TIMEOUT_MS", short_timeout_ms);
    std::string large = test_page(32 << 20);
    for (const send_case &row : cases) {
        ASSERT_TRUE(start_server(&server, AF_INET, row.behaviour, "")) << row.name;
        socktag handle = 0;
        ASSERT_EQ(0, connect("127.0.0.1", port_text(server.port).c_str(), &handle)) << row.name;
        if (row.behaviour == serve_page_then_reset) {
            char byte;
            api.getchar(handle, 0, &byte); // returns once the reset has arrived
        }
        unsigned int start = os_milliseconds();
        int code = 0;
        for (int attempt = 0; attempt < 4 && code == 0; attempt++)
            code = api.put_data(handle, large.data(), (unsigned long)large.size());
        EXPECT_EQ(gensock_error_sending, code) << row.name;
        EXPECT_LT(os_milliseconds() - start, setting_took_effect_ms) << row.name;
        EXPECT_EQ(0, close(handle)) << row.name;
        stop_server(&server);
    }
}

TEST_F(gensock_test, buffered_data_goes_out_in_call_order)
{
    ASSERT_TRUE(start_server(&server, AF_INET, serve_sink, ""));
    socktag handle = 0;
    ASSERT_EQ(0, connect("127.0.0.1", port_text(server.port).c_str(), &handle));
    std::string expected;
    // Pieces that end exactly at, just before and past the buffer's end, one
    // larger than the whole buffer, and unbuffered sends between them.
    std::string pieces[] = {test_page(10), test_page(send_buffer_size - 10),
                            test_page(send_buffer_size - 1), test_page(2),
                            test_page(3 * send_buffer_size + 7)};
    for (const std::string &piece : pieces) {
        EXPECT_EQ(0, api.put_data_buffered(handle, piece.data(), (unsigned long)piece.size()));
        expected += piece;
        EXPECT_EQ(0, api.put_data(handle, "|", 1)) << "unbuffered byte after buffered ones";
        expected += "|";
    }
    EXPECT_EQ(0, api.put_data_buffered(handle, "tail", 4));
    expected += "tail";
    EXPECT_EQ(0, api.put_data_flush(handle));
    EXPECT_EQ(0, api.put_data_flush(handle)) << "flushing nothing";
    EXPECT_EQ(0, close(handle));
    stop_server(&server);
    EXPECT_EQ(expected.size(), server.received.size());
    EXPECT_TRUE(server.received == expected) << "bytes differ or out of order";
}

TEST_F(gensock_test, bad_and_stale_handles_give_4010_everywhere)
{
    ASSERT_TRUE(start_server(&server, AF_INET, serve_page_then_stall, "abc"));
    std::string port = port_text(server.port);
    socktag stale = 0;
    ASSERT_EQ(0, connect("127.0.0.1", port.c_str(), &stale));
    EXPECT_EQ(0, close(stale));
    // A new connection takes the freed row; the old handle must not name it.
    socktag current = 0;
    ASSERT_EQ(0, connect("127.0.0.1", port.c_str(), &current));
    EXPECT_NE(stale, current);
    struct handle_case {
        const char *name;
        socktag handle;
    } cases[] = {
        {"zero", 0},
        {"negative", -1},
        {"never given", 0x1234567},
        {"largest", INT32_MAX},
        {"closed", stale},
        {"current plus one", current + 1},
    };
    for (const handle_case &row : cases) {
        char byte = 'x';
        EXPECT_EQ(gensock_error_not_a_socket, api.getchar(row.handle, 0, &byte)) << row.name;
        EXPECT_EQ('x', byte) << row.name;
        EXPECT_EQ(gensock_error_not_a_socket, api.put_data(row.handle, "x", 1)) << row.name;
        EXPECT_EQ(gensock_error_not_a_socket, api.put_data_buffered(row.handle, "x", 1))
            << row.name;
        EXPECT_EQ(gensock_error_not_a_socket, api.put_data_flush(row.handle)) << row.name;
        EXPECT_EQ(gensock_error_not_a_socket, api.close(row.handle)) << row.name;
    }
    char byte = 0;
    EXPECT_EQ(0, api.getchar(current, 0, &byte)) << "the current connection still works";
    EXPECT_EQ('a', byte);
    EXPECT_EQ(0, close(current));
    EXPECT_EQ(gensock_error_not_a_socket, api.close(current)) << "closed twice";
}

TEST_F(gensock_test, a_full_table_gives_4011_until_a_handle_is_closed)
{
    ASSERT_TRUE(start_server(&server, AF_INET, serve_page_then_stall, "", false));
    std::string port = port_text(server.port);
    for (int slot = 0; slot < connection_table_size; slot++) {
        socktag handle = 0;
        ASSERT_EQ(0, connect("127.0.0.1", port.c_str(), &handle, slot)) << "connection " << slot;
    }
    socktag extra = junk_handle;
    EXPECT_EQ(gensock_error_busy,
              connect("127.0.0.1", port.c_str(), &extra, connection_table_size));
    EXPECT_EQ(junk_handle, extra);
    EXPECT_EQ(0, close(open_handles[0], 0));
    EXPECT_EQ(0, connect("127.0.0.1", port.c_str(), &extra, 0));
}

TEST_F(gensock_test, connects_over_ipv6_loopback)
{
    if (!start_server(&server, AF_INET6, serve_page_then_close, "over IPv6"))
        GTEST_SKIP() << "no IPv6 loopback here";
    socktag handle = 0;
    ASSERT_EQ(0, connect("::1", port_text(server.port).c_str(), &handle));
    int code = 0;
    EXPECT_EQ("over IPv6", read_all(handle, &code));
    EXPECT_EQ(gensock_end_of_data, code);
    EXPECT_EQ(0, close(handle));
}

TEST_F(gensock_test, gethostname_fits_or_says_it_does_not)
{
    char name[host_name_buffer_size];
    memset(name, '#', sizeof name);
    ASSERT_EQ(0, api.gethostname(name, (int)sizeof name));
    size_t length = strlen(name);
    ASSERT_GT(length, 0u);
    char exact[host_name_buffer_size];
    memset(exact, '#', sizeof exact);
    EXPECT_EQ(0, api.gethostname(exact, (int)length + 1)) << "exact fit";
    EXPECT_STREQ(name, exact);
    char short_by_one[host_name_buffer_size];
    memset(short_by_one, '#', sizeof short_by_one);
    EXPECT_EQ(gensock_error_malloc, api.gethostname(short_by_one, (int)length)) << "one byte short";
    EXPECT_EQ(0, short_by_one[0]) << "a name that does not fit leaves an empty text";
    EXPECT_EQ('#', short_by_one[length]) << "wrote past the size it was given";
}

#ifndef _WIN32
int open_descriptors()
{
    int count = 0;
    DIR *folder = opendir("/proc/self/fd");
    if (!folder)
        return -1;
    while (readdir(folder))
        count++;
    closedir(folder);
    return count;
}
#endif

TEST_F(gensock_test, loading_and_unloading_many_times_leaks_nothing)
{
    // The module loads the library for every connection and frees it after
    // every close; the sockets and Winsock's start-ups must balance.
    ASSERT_TRUE(start_server(&server, AF_INET, serve_page_then_close, "page"));
    std::string port = port_text(server.port);
    FreeLibrary(library);
    library = nullptr;
#ifndef _WIN32
    int descriptors_before = open_descriptors();
#endif
    const int cycles = 30; // bounded: a few seconds at most under Wine
    for (int cycle = 0; cycle < cycles; cycle++) {
        ASSERT_TRUE(load_library()) << "cycle " << cycle;
        socktag handle = 0;
        ASSERT_EQ(0, connect("127.0.0.1", port.c_str(), &handle)) << "cycle " << cycle;
        int code = 0;
        EXPECT_EQ("page", read_all(handle, &code)) << "cycle " << cycle;
        EXPECT_EQ(0, close(handle)) << "cycle " << cycle;
        FreeLibrary(library);
        library = nullptr;
    }
#ifdef _WIN32
    // Only the server's own start-up may be left: one more cleanup than that
    // must find Winsock not started.
    stop_server(&server);
    EXPECT_EQ(SOCKET_ERROR, WSACleanup()) << "the library left Winsock started";
    EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
#else
    EXPECT_EQ(descriptors_before, open_descriptors()) << "descriptors leaked";
#endif
    ASSERT_TRUE(load_library());
}

} // namespace
