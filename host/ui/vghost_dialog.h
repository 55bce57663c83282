// The control IDs of vghost's dialog, shared by its resource script and the
// code that fills the controls; a header of its own because windres reads it.
#pragma once

#define VGHOST_DIALOG 100
#define VGHOST_ARTIST 101
#define VGHOST_ALBUM 102
#define VGHOST_SONG 103
#define VGHOST_TRACK_LABEL 104
#define VGHOST_TRACK 105
#define VGHOST_PROGRESS 106
#define VGHOST_LYRICS 107
// The module writes its progress texts into the control with this ID.
#define VGHOST_STATUS 1094
