// placeholder: replaced by the editor implementation
#include "editor.h"
char edit_buffers[2][edit_buffer_size];
int edit_side;
char *current_text() { return edit_buffers[edit_side]; }
void clear_edit_buffers() {}
