// The library's connections: a small fixed table of rows, each with its
// socket, its settings and its receive and send buffers, named to callers by
// handles that no later connection reuses while the library stays loaded.
#pragma once

#include "gensock.h"
#include "socket_os.h"

#include <stdint.h>

// The module holds one connection at a time; eight leave room for a host
// that loses a few (a failed close) before the table is full.
const int connection_table_size = 8;

// Served by gensock_getchar one byte at a time and refilled by one recv; at
// least 4 KiB, so a page costs at most one receive call per 4 KiB. 16 KiB
// takes what loopback and most networks hand over in one go.
const int connection_receive_buffer_size = 16384;

// gensock_put_data_buffered collects bytes here and sends them when it is
// full or flushed; one typical request line and its headers fit.
const int send_buffer_size = 4096;

enum receive_state {
    receive_open,   // recv may still give bytes
    receive_ended,  // the peer ended the connection; every later call gives 4016
    receive_failed, // a receive failed or timed out; every later call gives its code again
};

struct connection {
    socktag handle;      // 0 when the row is free
    os_socket socket;    // the connected socket
    int read_timeout_ms; // longest wait for the peer, read at connect
    // Every read ends by connection_timeout_ms after started_ms, so a peer
    // that trickles cannot hold the connection however steadily it sends.
    unsigned int started_ms;   // os_milliseconds() when gensock_connect began
    int connection_timeout_ms; // longest time from started_ms to the reply's end, read at connect
    int receive_timeout_ms;    // what the socket's SO_RCVTIMEO holds now
    receive_state state;       // whether recv may be called again
    int failure_code;          // the code of the failed receive (4013 for either timeout)
    bool reset_drained;        // a reset came with bytes still queued: hand them out, then end
    int receive_next;          // next byte to hand out
    int receive_count;         // bytes held in receive_buffer
    char receive_buffer[connection_receive_buffer_size];
    int send_count; // bytes waiting in send_buffer
    char send_buffer[send_buffer_size];
};

// Takes a free row, gives it a new handle and empty buffers, and returns it;
// the caller fills in the socket, the timeouts and the start. Null when every
// row is in use.
connection *claim_connection();

// The rows, owned by connection_table.cpp and written only there; declared
// here so that find_connection, called for every byte handed out, inlines.
extern connection connection_table[connection_table_size];

// The row that the handle names, or null when the handle is not one that
// claim_connection gave out, or its connection has been released since.
// Handles are generation * size + index + 1 (see connection_table.cpp).
inline connection *find_connection(socktag handle)
{
    if (handle <= 0)
        return nullptr;
    int index = (int)((uint32_t)(handle - 1) % (uint32_t)connection_table_size);
    connection *row = &connection_table[index];
    return row->handle == handle ? row : nullptr;
}

// Frees the row; its handle is stale from now on. Does not close the socket.
void release_connection(connection *row);
