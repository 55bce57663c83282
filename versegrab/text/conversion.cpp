// placeholder: replaced by the conversion implementation
#include "conversion.h"
int convert_page_file(const char *) { return 0; }
void convert_page_text() {}
