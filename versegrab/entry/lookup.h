// One whole lookup: search, follow the song key, store and convert the page.
// The export's only call; everything a lookup does is in the order it reads.
#pragma once

#include "platform/win32_api.h"

// Runs the lookup for the host's call of versegrab. -1 when a connection
// could not be opened, 0 otherwise. Shortens artist, album and song in place
// once the page download is reached.
int run_lookup(const unsigned char *settings, const char *folder, char *artist, char *album,
               char *song, HWND dialog);
