// What the native stand-in for user32 and kernel32 offers a native host:
// it records the dialog texts and message boxes the module produces by
// handing them to the host's sinks, and counts the loads it holds of each
// library, the way a Windows host would ask GetModuleHandleA.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
typedef void (*platform_status_sink)(void *dialog, int control_id, const char *text);
typedef void (*platform_message_sink)(const char *caption, const char *text, unsigned type,
                                      void *owner);

// Sinks may be null: then texts and boxes are dropped.
void platform_set_sinks(platform_status_sink status, platform_message_sink message);

// Loads currently held of the library whose file name (without folder) is
// given, counted over LoadLibraryA/LoadLibraryExA and FreeLibrary.
int platform_loads_held(const char *file_name);
#ifdef __cplusplus
}
#endif
