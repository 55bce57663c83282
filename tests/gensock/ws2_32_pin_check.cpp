// Shows how gensck32.dll leaves WS2_32 and itself in a process that does not
// use Winsock on its own: a load that is never used leaves neither behind; a
// used one leaves WS2_32 loaded (pinned, so the next load skips its start-up)
// and gensck32 itself unloaded. A program of its own because the GoogleTest
// programs link WS2_32 themselves, which would hide both.
#include "gensock.h"

#include <windows.h>

#include <stdio.h>

namespace {

bool loaded(const char *name)
{
    return GetModuleHandleA(name) != nullptr;
}

bool check(bool holds, const char *what)
{
    printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    return holds;
}

} // namespace

int main()
{
    bool passed = check(!loaded("ws2_32.dll"), "WS2_32 not loaded before gensck32");
    // Looked up beside this program, as the module's host does.
    HMODULE library = LoadLibraryA("gensck32.dll");
    if (!check(library != nullptr, "gensck32.dll loads"))
        return 1;
    passed &= check(loaded("ws2_32.dll"), "WS2_32 loaded with gensck32");
    FreeLibrary(library);
    passed &= check(!loaded("gensck32.dll"), "unused gensck32 unloaded by one FreeLibrary");
    passed &= check(!loaded("ws2_32.dll"), "unused gensck32 leaves WS2_32 unloaded");

    library = LoadLibraryA("gensck32.dll");
    if (!check(library != nullptr, "gensck32.dll loads again"))
        return 1;
    gensock_gethostname_fn gethostname =
        (gensock_gethostname_fn)(void *)GetProcAddress(library, "gensock_gethostname");
    if (!check(gethostname != nullptr, "gensock_gethostname found"))
        return 1;
    char name[256];
    passed &= check(gethostname(name, (int)sizeof name) == 0, "gensock_gethostname gives 0");
    FreeLibrary(library);
    passed &= check(!loaded("gensck32.dll"), "used gensck32 unloaded by one FreeLibrary");
    passed &= check(loaded("ws2_32.dll"), "used gensck32 leaves WS2_32 loaded");
    return passed ? 0 : 1;
}
