// Tests of the scripted gensck32 double itself: that it plays back its script
// per connection, logs every call with its exact bytes, keeps counting
// connections across an unload, and that each variant lacks exactly its one
// entry point. The scenario cases rely on all of this.
#include "gensock.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The variant test uses each name twice, as the suffix of a variant's folder and as the symbol to
// look up, so the spelling must match both the export and the build's folder. An entry point left
// out of this list would go unchecked.
const char *const entry_names[] = {
    "gensock_connect",     "gensock_getchar",           "gensock_put_data",       "gensock_close",
    "gensock_gethostname", "gensock_put_data_buffered", "gensock_put_data_flush",
};

#ifdef _WIN32
const char library_file[] = "gensck32.dll";
void *load_library(const std::string &path)
{
    // The double's DllMain runs inside this call, so the log file is open and holds "attach" by
    // the time the handle comes back.
    return (void *)LoadLibraryA(path.c_str());
}
void *find_entry(void *library, const char *name)
{
    return (void *)GetProcAddress((HMODULE)library, name);
}
void unload_library(void *library)
{
    FreeLibrary((HMODULE)library);
}
void set_variable(const std::string &name, const std::string &value)
{
    // _putenv copies the text, so the temporary string may go away after the call.
    _putenv((name + "=" + value).c_str());
}
#else
const char library_file[] = "gensck32.so";
void *load_library(const std::string &path)
{
    // RTLD_NOW makes an unresolved symbol fail here, as a null handle, instead of in the middle of
    // a test. RTLD_LOCAL keeps the exports out of the global symbol scope, which matters because
    // the variants export the same names.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void *find_entry(void *library, const char *name)
{
    return dlsym(library, name);
}
void unload_library(void *library)
{
    // Dropping the last reference runs the double's destructor function, which writes "detach" and
    // closes the log. The tests therefore unload before they compare the log.
    dlclose(library);
}
void set_variable(const std::string &name, const std::string &value)
{
    // The 1 overwrites an existing value: tests run in one process would otherwise keep the first
    // test's script and log.
    setenv(name.c_str(), value.c_str(), 1);
}
#endif

std::string double_path(const char *folder)
{
    return std::string(GENSOCK_DOUBLES_DIR) + "/" + folder + "/" + library_file;
}

// The full double's entry points, loaded with a script of the test's own.
struct loaded_double {
    // Nothing releases the library automatically; a test passes it to unload_library, after which
    // the four pointers below must not be called.
    void *library = nullptr;
    gensock_connect_fn connect = nullptr;
    gensock_getchar_fn getchar = nullptr;
    gensock_put_data_fn put_data = nullptr;
    gensock_close_fn close = nullptr;
};

loaded_double load_full_double()
{
    loaded_double loaded;
    loaded.library = load_library(double_path("full"));
    // A failed load is told by the null library alone, which each test asserts before it calls
    // through the pointers.
    if (!loaded.library)
        return loaded;
    loaded.connect = (gensock_connect_fn)find_entry(loaded.library, "gensock_connect");
    loaded.getchar = (gensock_getchar_fn)find_entry(loaded.library, "gensock_getchar");
    loaded.put_data = (gensock_put_data_fn)find_entry(loaded.library, "gensock_put_data");
    loaded.close = (gensock_close_fn)find_entry(loaded.library, "gensock_close");
    return loaded;
}

class GensockDouble : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The running test's name goes into both file names, so tests of this fixture do not touch
        // each other's files.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        script_path = "double_" + name + ".script";
        log_path = "double_" + name + ".log";
        // The double appends to its log and numbers connections by the connect lines in it. With
        // one such line left from an earlier run, the first handle would be 7002 instead of 7001
        // and the log comparison would fail too.
        remove(log_path.c_str());
        // Both variables must be set before the library is loaded: the log is opened at attach,
        // while the script is read at each connect.
        set_variable("GENSOCK_DOUBLE_SCRIPT", script_path);
        set_variable("GENSOCK_DOUBLE_LOG", log_path);
    }
    std::string script_path, log_path;
};

std::string hex_of(const std::string &text)
{
    std::string hex;
    char digits[3];
    // The unsigned type keeps bytes from 0x80 up from being sign-extended: as a negative char,
    // 0x80 would print as ffffff80 and be cut to "ff". Zero bytes are converted like the others,
    // since the loop goes by the string's size.
    for (unsigned char c : text) {
        snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

TEST_F(GensockDouble, PlaysTheScriptOfEachConnectionAndLogsEveryByte)
{
    // The two reply lines of connection 1 are joined into the bytes 61 00 62. The blank line is
    // skipped and does not end the part; the next "connection" line does.
    ASSERT_TRUE(write_file(script_path, "# two connections\n"
                                        "connection 1\n"
                                        "reply 61\n"
                                        "reply 0062\n"
                                        "\n"
                                        "connection 2\n"
                                        "connect 4007\n"));
    loaded_double lib = load_full_double();
    ASSERT_NE(lib.library, nullptr) << double_path("full");
    ASSERT_NE(lib.connect, nullptr);

    socktag handle = 0;
    EXPECT_EQ(lib.connect("localhost", "80", &handle), 0);
    EXPECT_EQ(handle, 7001);
    // The explicit length of 9 keeps the zero byte and the x after it; built from the literal
    // alone, the string would end at the zero.
    const std::string request("GET /\r\n\0x", 9);
    EXPECT_EQ(lib.put_data(handle, request.data(), (unsigned long)request.size()), 0);
    char byte = 'J';
    std::string received;
    std::vector<int> codes;
    // Five calls against three reply bytes: the last two show that the end code, here the default
    // 4016, repeats.
    for (int i = 0; i < 5; i++) {
        int code = lib.getchar(handle, 0, &byte);
        codes.push_back(code);
        if (code == 0)
            received += byte;
    }
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 4016, 4016}));
    EXPECT_EQ(received, std::string("a\0b", 3));
    EXPECT_EQ(lib.close(handle), 0);

    // A nonzero start value makes any write visible, even one of 0.
    socktag untouched = 0x55;
    EXPECT_EQ(lib.connect("proxy", "81", &untouched), 4007);
    EXPECT_EQ(untouched, 0x55) << "a failed connect must not write the handle";
    unload_library(lib.library);

    const std::string expected = "attach\n"
                                 "connect host=" +
                                 hex_of("localhost") + " service=" + hex_of("80") +
                                 " -> 0 handle=7001\n"
                                 "put_data handle=7001 length=9 data=" +
                                 hex_of(request) +
                                 " -> 0\n"
                                 "getchar handle=7001 flag=0 -> 0 byte=61\n"
                                 "getchar handle=7001 flag=0 -> 0 byte=00\n"
                                 "getchar handle=7001 flag=0 -> 0 byte=62\n"
                                 "getchar handle=7001 flag=0 -> 4016\n"
                                 "getchar handle=7001 flag=0 -> 4016\n"
                                 "close handle=7001 -> 0\n"
                                 "connect host=" +
                                 hex_of("proxy") + " service=" + hex_of("81") +
                                 " -> 4007 handle=0\n"
                                 "detach\n";
    EXPECT_EQ(read_file(log_path), expected);
}

TEST_F(GensockDouble, CountsConnectionsAcrossUnloadsFromTheLog)
{
    // Connection 2 gives each step its own code, so a mix-up between them would show. The
    // upper-case digits in 797A are accepted, yet the log writes them back as 7a.
    ASSERT_TRUE(write_file(script_path, "connection 1\n"
                                        "reply 78\n"
                                        "connection 2\n"
                                        "put_data 4002\n"
                                        "close 4012\n"
                                        "end 4009\n"
                                        "reply 797A\n"));
    loaded_double first = load_full_double();
    ASSERT_NE(first.library, nullptr);
    socktag handle = 0;
    char byte = 0;
    EXPECT_EQ(first.connect("h", "1", &handle), 0);
    EXPECT_EQ(first.getchar(handle, 0, &byte), 0);
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(first.close(handle), 0);
    // Unloading discards the double's memory, so the next connection's number can come only from
    // the log: one connect line there plus one gives 2, hence handle 7002.
    unload_library(first.library);

    loaded_double second = load_full_double();
    ASSERT_NE(second.library, nullptr);
    EXPECT_EQ(second.connect("h", "1", &handle), 0);
    EXPECT_EQ(handle, 7002);
    // A non-null pointer with length 0 is logged as an empty "data=", not as "(null)". The failing
    // result does not end the connection, and its reply can still be read.
    EXPECT_EQ(second.put_data(handle, "", 0), 4002);
    EXPECT_EQ(second.getchar(handle, 0, &byte), 0);
    EXPECT_EQ(byte, 'y');
    EXPECT_EQ(second.getchar(handle, 0, &byte), 0);
    EXPECT_EQ(byte, 'z');
    EXPECT_EQ(second.getchar(handle, 0, &byte), 4009);
    EXPECT_EQ(second.close(handle), 4012);
    unload_library(second.library);

    const std::string host = hex_of("h"), service = hex_of("1");
    const std::string expected = "attach\n"
                                 "connect host=" +
                                 host + " service=" + service +
                                 " -> 0 handle=7001\n"
                                 "getchar handle=7001 flag=0 -> 0 byte=78\n"
                                 "close handle=7001 -> 0\n"
                                 "detach\n"
                                 "attach\n"
                                 "connect host=" +
                                 host + " service=" + service +
                                 " -> 0 handle=7002\n"
                                 "put_data handle=7002 length=0 data= -> 4002\n"
                                 "getchar handle=7002 flag=0 -> 0 byte=79\n"
                                 "getchar handle=7002 flag=0 -> 0 byte=7a\n"
                                 "getchar handle=7002 flag=0 -> 4009\n"
                                 "close handle=7002 -> 4012\n"
                                 "detach\n";
    EXPECT_EQ(read_file(log_path), expected);
}

TEST_F(GensockDouble, RefusesStaleHandlesUnscriptedConnectionsAndLogsBadScriptLines)
{
    ASSERT_TRUE(write_file(script_path, "connection 1\n"
                                        "reply 41\n"
                                        "bogus 1\n"));
    loaded_double lib = load_full_double();
    ASSERT_NE(lib.library, nullptr);
    socktag handle = 0;
    char byte = 0;
    EXPECT_EQ(lib.connect("h", "1", &handle), 0);
    // The connection is open at this point, so this checks the comparison of handles; the calls
    // after the close check the case of no open connection.
    EXPECT_EQ(lib.getchar(handle + 1, 0, &byte), 4010) << "a handle never given out";
    EXPECT_EQ(lib.getchar(handle, 1, &byte), 0) << "the flag is logged, not judged";
    EXPECT_EQ(lib.close(handle), 0);
    EXPECT_EQ(lib.getchar(handle, 0, &byte), 4010) << "a closed connection's handle";
    EXPECT_EQ(lib.put_data(handle, "x", 1), 4010);
    EXPECT_EQ(lib.close(handle), 4010);
    EXPECT_EQ(lib.connect("h", "1", &handle), 4017) << "connection 2 is not scripted";
    unload_library(lib.library);

    // The script is read before the connect line is written, so the script error comes first. It
    // appears once although the script is read twice: the second connect looks for connection 2
    // and passes over the lines of connection 1.
    const std::string expected = "attach\n"
                                 "script-error line=3\n"
                                 "connect host=68 service=31 -> 0 handle=7001\n"
                                 "getchar handle=7002 flag=0 -> 4010\n"
                                 "getchar handle=7001 flag=1 -> 0 byte=41\n"
                                 "close handle=7001 -> 0\n"
                                 "getchar handle=7001 flag=0 -> 4010\n"
                                 "put_data handle=7001 length=1 data=78 -> 4010\n"
                                 "close handle=7001 -> 4010\n"
                                 "connect host=68 service=31 -> 4017 handle=0\n"
                                 "detach\n";
    EXPECT_EQ(read_file(log_path), expected);
}

TEST_F(GensockDouble, EachVariantLacksExactlyItsOneEntryPoint)
{
    std::vector<std::string> folders = {"full"};
    for (const char *name : entry_names)
        folders.push_back(std::string("without_") + name);
    for (const std::string &folder : folders) {
        void *library = load_library(double_path(folder.c_str()));
        ASSERT_NE(library, nullptr) << double_path(folder.c_str());
        for (const char *name : entry_names) {
            // For "full" this is false for every name; for a variant it is true for exactly one.
            // Comparing both ways catches an extra missing entry as well as one that should be
            // missing but is there.
            bool expect_missing = folder == std::string("without_") + name;
            EXPECT_EQ(find_entry(library, name) == nullptr, expect_missing)
                << folder << ": " << name;
        }
        unload_library(library);
    }
    std::string log = read_file(log_path);
    size_t attaches = 0;
    // The search cannot match inside "detach", which has only one t before its a.
    for (size_t at = log.find("attach\n"); at != std::string::npos;
         at = log.find("attach\n", at + 1))
        attaches++;
    // One attach per folder, eight in all, proves that each load brought in a library of its own;
    // a load answered with one already in memory would log nothing.
    EXPECT_EQ(attaches, folders.size()) << log;
}

} // namespace
