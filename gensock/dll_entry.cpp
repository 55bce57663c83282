// The entry point of gensck32.dll, which is linked without the C runtime's
// start-up: that start-up (TLS callbacks, atexit tables, msvcrt) cost more
// than the rest of a load under Wine, and the library needs none of it.
#include <windows.h>

// Called by the loader at process and thread attach and detach. The library
// has nothing to set up or tear down: its state is zero-initialised data and
// Winsock is started per connection. Always reports success.
extern "C" BOOL WINAPI gensock_dll_entry(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
