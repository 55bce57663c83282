// The message box that tells the user a call of the socket library failed.
#pragma once

// Shows the table text for codes 4001..4017, else "error %d in function %s",
// in a box captioned "TRAXOR" with one OK button and no owner; returns when it
// has been dismissed.
void report_socket_error(const char *function_name, int code);
