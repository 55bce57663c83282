// Owns the table of connections and hands out their handles. A handle holds
// the row's index and the row's generation, so a handle of a closed
// connection stays invalid even after its row has been reused.
#include "connection_table.h"

#include <stdint.h>

connection connection_table[connection_table_size];

namespace {

// Counts the connections ever claimed since the library was loaded; the
// count is a handle's generation. It wraps before the handle would leave the
// positive range of socktag.
const uint32_t generation_limit = (uint32_t)(INT32_MAX / connection_table_size) - 1;
uint32_t next_generation = 1;

// Handles are generation * size + index + 1: never 0 (the module's "no
// connection"), never negative.
socktag handle_for(uint32_t generation, int index)
{
    return (socktag)(generation * (uint32_t)connection_table_size + (uint32_t)index + 1);
}

} // namespace

connection *claim_connection()
{
    for (int index = 0; index < connection_table_size; index++) {
        connection *row = &connection_table[index];
        if (row->handle != 0)
            continue;
        row->handle = handle_for(next_generation, index);
        next_generation = next_generation >= generation_limit ? 1 : next_generation + 1;
        row->socket = os_invalid_socket;
        row->read_timeout_ms = 0;
        row->started_ms = 0;
        row->connection_timeout_ms = 0;
        row->receive_timeout_ms = 0;
        row->state = receive_open;
        row->failure_code = 0;
        row->reset_drained = false;
        row->receive_next = 0;
        row->receive_count = 0;
        row->send_count = 0;
        return row;
    }
    return nullptr;
}

void release_connection(connection *row)
{
    row->handle = 0;
    row->socket = os_invalid_socket;
}
