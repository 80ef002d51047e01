#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "flowrelay/media/raw_avc_aac.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/socket_stream.h"

class FrAmf0Object;
class FrCommonMessage;
class FrRequest;
class FrRtmpClient;

// One RTMP client connection behind the client library's handle. Made only by fr_conn_open and
// fr_conn_open_live, released only by fr_conn_close.
class Context {
 public:
  Context();
  virtual ~Context();

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  std::string url;
  // url up to its last "/", and its parts.
  std::string tcUrl;
  std::string host;
  // host as dotted IPv4 text.
  std::string ip;
  std::string port;
  std::string vhost;
  std::string app;
  // url after its last "/".
  std::string stream;
  std::string param;
  // Extra connect parameters, or NULL.
  FrRequest* request;
  // Parts of a split aggregate message, delivered before the next read.
  std::deque<FrCommonMessage*> pending_msgs;
  // Made by the handshake.
  FrRtmpClient* client;
  SimpleSocketStream* skt;
  int stream_id;

  // State of the media writers.
  FrRawH264Stream h264_muxer;
  FrRawAacStream aac_muxer;
  FrStream h264_frames;
  std::string last_sps;
  std::string last_pps;
  bool sps_pps_sent;
  bool sps_changed;
  bool pps_changed;
  FrStream aac_frames;
  std::string aac_config;

  // Microseconds; -1 until set, when connecting gives 30 s.
  int64_t send_timeout_us;
  int64_t recv_timeout_us;
};

// One exchange with the server while the object lives: the handshake, a command and its answer,
// one received message. It ends within the connection's receive time-out, counted from the
// construction, or fails with ERROR_SOCKET_TIMED_OUT, however the server paces its bytes; the
// protocol's own ping answers and acknowledgements go out within the same bound.
class FrConnExchange {
 public:
  explicit FrConnExchange(Context* rtmp);

 private:
  FrSocketDeadline deadline_;
};

// Every function but the two that say otherwise takes a handle that is not NULL, and returns 0
// or an error number. A handle is used by one thread at a time; only fr_conn_shutdown may come
// from another one.
extern "C" {

int fr_lib_major_version();
int fr_lib_minor_version();
int fr_lib_revision();

// NULL when the socket cannot be made.
Context* fr_conn_open(const char* url);
// The URL with "/livestream" appended.
Context* fr_conn_open_live(const char* url);
// Milliseconds; a negative value leaves that direction without a time-out. A NULL handle only
// returns 0.
int fr_conn_set_timeouts(Context* rtmp, int recv_ms, int send_ms);
// Ends a receive or send blocked in another thread; later ones fail too. NULL does nothing.
int fr_conn_shutdown(Context* rtmp);
// The owning thread must have left the library. NULL is ignored.
void fr_conn_close(Context* rtmp);

// Name resolution, TCP connect and the plain handshake.
int fr_conn_open_transport(Context* rtmp);
int fr_conn_lookup_server(Context* rtmp);
int fr_conn_parse_url(Context* rtmp);
int fr_conn_resolve_ip(Context* rtmp);
// 30 s in a direction whose time-out was never set.
int fr_conn_connect_socket(Context* rtmp);
int fr_conn_tcp_connect(Context* rtmp);
// A new client, replacing the last one.
int fr_conn_plain_handshake(Context* rtmp);
int fr_conn_digest_handshake(Context* rtmp);

// Each text that is not NULL goes into the request; args, when given, is the request's from
// then on.
int fr_conn_set_connect_params(Context* rtmp, const char* tcUrl, const char* swfUrl, const char* pageUrl,
                               FrAmf0Object* args);
int fr_conn_send_connect(Context* rtmp);
// As fr_conn_send_connect, with the server's identity copied out, each text terminated within
// its buffer. The outputs are cleared first.
int fr_conn_send_connect_info(Context* rtmp, char fr_server_ip[128], char fr_server[128], char fr_primary[128],
                              char fr_authors[128], char fr_version[32], int* fr_id, int* fr_pid);
int fr_conn_begin_play(Context* rtmp);
int fr_conn_begin_publish(Context* rtmp);

// The next packet: its type, its timestamp (media only) and its payload, an array that the
// caller owns and releases with delete[] (NULL for an empty one).
int fr_conn_receive_packet(Context* rtmp, char* type, int* timestamp, char** data, int* size);
// Takes the payload of msg for the caller; an aggregate gives no packet, its parts are queued.
int fr_conn_message_to_packet(Context* rtmp, FrCommonMessage* msg, char* type, int* timestamp, char** data, int* size,
                              bool* got_msg);
int fr_conn_unpack_aggregate(Context* rtmp, FrCommonMessage* msg);
// The name of the next message when it is a command or data message, into a buffer of 128
// bytes; left as it was for any other message.
int fr_conn_read_command_name(Context* rtmp, char* name_out);

}  // extern "C"
