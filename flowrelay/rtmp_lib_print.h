#pragma once

#include <cstdint>

class Context;

// What a player reports about its connection and the packets it receives.
extern "C" {

// Bytes sent and received on the connection so far; 0 before the handshake.
int64_t fr_conn_sent_bytes(Context* rtmp);
int64_t fr_conn_received_bytes(Context* rtmp);

// Milliseconds of the wall clock, read now; -1 when it cannot be read.
int64_t fr_clock_ms();

// One line on standard output, "[local time] " first, describing a packet as
// fr_conn_receive_packet gives it: its kind, times and size, the fields of a media body, and
// after a data line every AMF0 value of the body. The figures after the id come from the
// caller's count of packets since starttime (ms per packet and packets a second), the last
// packet's timestamp (diff) and the clock when it arrived, pre_now (ndiff); each is 0 where its
// argument is 0. The shorter forms pass 0 for the arguments they leave out. All return 0.
int fr_print_packet(char type, uint32_t timestamp, char* data, int size, uint32_t pre_timestamp, int64_t pre_now,
                    int64_t starttime, int64_t nb_packets);
int fr_print_packet_basic(char type, uint32_t timestamp, char* data, int size, uint32_t pre_timestamp,
                          int64_t pre_now);
int fr_print_packet_nopts(char type, uint32_t timestamp, char* data, int size, uint32_t pre_timestamp);
int fr_print_packet_short(char type, uint32_t timestamp, char* data, int size);

}  // extern "C"
