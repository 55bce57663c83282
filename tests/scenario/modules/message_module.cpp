// message_module: a stand-in for versegrab.dll that shows what the host does
// with the module's dialog texts and message boxes. Its versegrab sets two
// status texts around two message boxes and returns 0, so a scenario case can
// check that vghost --no-gui prints each box and dismisses it without hanging.
#include "platform/win32_api.h"

#include "versegrab.h"

extern "C" {

#ifdef _WIN32
#define MESSAGE_MODULE_EXPORT
#else
#define MESSAGE_MODULE_EXPORT __attribute__((visibility("default")))
#endif

// Same signature as the real export; only the dialog argument is used.
MESSAGE_MODULE_EXPORT int VERSEGRAB_CALL versegrab(const void *, const char *, char *, char *,
                                                   char *, void *dialog)
{
    HWND status_dialog = (HWND)dialog;
    SetDlgItemTextA(status_dialog, VERSEGRAB_STATUS_CONTROL_ID, "before the boxes");
    MessageBoxA(nullptr, "first box: no owner", "TRAXOR", MB_OK);
    MessageBoxA(status_dialog, "second box\tafter a tab", "Other caption", MB_OK);
    SetDlgItemTextA(status_dialog, VERSEGRAB_STATUS_CONTROL_ID, "after the boxes");
    return 0;
}

} // extern "C"
