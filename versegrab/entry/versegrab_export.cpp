// The module's one export and its entry routine: the host's argument order
// and calling convention end here, the lookup takes over.
#include "entry/lookup.h"

#ifdef _WIN32
// Called at load, unload and thread start and end; the module has no
// initialisation of its own, its state is zero at load.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#define VERSEGRAB_EXPORT
#else
#define VERSEGRAB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VERSEGRAB_EXPORT int WINAPI versegrab(const void *settings, const char *folder,
                                                 char *song, char *album, char *artist, HWND dialog)
{
    if (!settings || !folder || !song || !album || !artist)
        return 0; // nothing to look up
    return run_lookup(static_cast<const unsigned char *>(settings), folder, artist, album, song,
                      dialog);
}
