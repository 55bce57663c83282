// libFuzzer target over the page conversion: any bytes, read as the file read
// takes them, must convert exactly as the std::string model converts them,
// with the result inside its buffer and zero-terminated.
#include "conversion_reference.h"
#include "text/conversion.h"
#include "text/editor.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string file((const char *)data, size);
    clear_edit_buffers();
    memcpy(edit_buffers[0], data, size < (size_t)edit_text_limit ? size : (size_t)edit_text_limit);
    // An earlier conversion may have left either side current.
    edit_side = (int)(size & 1);
    convert_page_text();

    const char *text = current_text();
    if (!memchr(text, 0, edit_buffer_size)) {
        fprintf(stderr, "lyrics text not terminated inside its buffer\n");
        __builtin_trap();
    }
    const std::string expected = reference::convert(reference::page_text(file));
    if (expected != text) {
        fprintf(stderr, "conversion differs from the model: got %zu bytes, expected %zu\n",
                strlen(text), expected.size());
        __builtin_trap();
    }
    return 0;
}
