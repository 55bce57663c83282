// The few Win32 calls the module makes. On Windows they are the real ones from
// <windows.h>; natively this header declares the same names, implemented by the
// POSIX layer (posix_api.cpp) so that the module's code is one source for both.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <stdint.h>

#define WINAPI
typedef void *HMODULE;
typedef void *HWND;
typedef void *HANDLE;
typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef intptr_t(WINAPI *FARPROC)();

#define MB_OK 0x00000000u
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000u

#ifdef __cplusplus
extern "C" {
#endif
// Loads a library; a name ending in ".dll" is looked for as the same name
// ending in ".so". A name without a folder is searched like
// LoadLibraryExA with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS: the program's folder
// only, never the current directory.
HMODULE LoadLibraryA(const char *file_name);
HMODULE LoadLibraryExA(const char *file_name, HANDLE reserved, DWORD flags);
FARPROC GetProcAddress(HMODULE module, const char *name);
BOOL FreeLibrary(HMODULE module);
int SetDlgItemTextA(HWND dialog, int control_id, const char *text);
int MessageBoxA(HWND owner, const char *text, const char *caption, UINT type);
#ifdef __cplusplus
}
#endif
#endif
