#pragma once

#include <cstdint>
#include <string>

class FrSharedPtrMessage;
class IFrProtocolReaderWriter;
struct iovec;

// The default RTMP port, and the virtual host that stands for none.
constexpr const char* FR_RTMP_DEFAULT_PORT = "1935";
constexpr const char* FR_RTMP_DEFAULT_VHOST = "__defaultVhost__";

// Takes a tcUrl apart; an output whose part is not found keeps its value.
void fr_split_tc_url(std::string tc_url, std::string& schema, std::string& host, std::string& vhost,
                     std::string& app, std::string& port, std::string& param);
// Moves the query of app into param, and a vhost named in it (also in the ",vhost," and "..."
// forms of older encoders) into vhost.
void fr_resolve_vhost_app_param(std::string& vhost, std::string& app, std::string& param);
std::string fr_build_tc_url(std::string host, std::string vhost, std::string app, std::string port,
                            std::string param);
std::string fr_build_stream_url(std::string vhost, std::string app, std::string stream);

// Handshake filler: every byte lies between 15 and 240.
void fr_fill_random_bytes(char* bytes, int size);
bool fr_bytes_equal(void* a, void* b, int size);

// An outgoing message of FLV tag type 8, 9 or 18 over data, which the message owns from then on.
int fr_make_rtmp_message(char type, uint32_t timestamp, char* data, int size, int stream_id,
                         FrSharedPtrMessage** pmsg);
// The same, releasing data (an array) when no message could take it.
int fr_make_rtmp_message_or_free(char type, uint32_t timestamp, char* data, int size, int stream_id,
                                 FrSharedPtrMessage** pmsg);

// Gather-writes of at most 1024 entries each; nwrite may be NULL.
int fr_write_iovecs_in_batches(IFrProtocolReaderWriter* io, const iovec* iovs, int count, int64_t* nwrite);
