// One whole lookup: search, follow the song key, store and convert the page.
#pragma once

#include "../platform/win32_api.h"

constexpr int status_control_id = 1094;

// Runs the lookup for the host's call of versegrab. -1 when a connection
// could not be opened, 0 otherwise. Shortens song, album and artist in place
// once the page download is reached.
int run_lookup(const unsigned char *settings, const char *folder, char *song, char *album,
               char *artist, HWND dialog);
