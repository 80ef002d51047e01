#pragma once

#include <cstdint>
#include <string>

#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/chunk_protocol.h"

class FrHandshakeBytes;
class FrPacket;
class FrRequest;
class IFrProtocolReaderWriter;

// The client side of one RTMP connection over a transport that the caller has connected and
// keeps: handshake, "connect", stream creation, play or publish, then message traffic through
// the chunk protocol, which the client owns. One thread at a time; a shutdown of the transport
// from another thread makes a blocked call fail.
class FrRtmpClient {
 public:
  explicit FrRtmpClient(IFrProtocolReaderWriter* io);
  virtual ~FrRtmpClient();

  FrRtmpClient(const FrRtmpClient&) = delete;
  FrRtmpClient& operator=(const FrRtmpClient&) = delete;

  virtual void set_recv_timeout(int64_t timeout_us);
  virtual void set_send_timeout(int64_t timeout_us);
  virtual int64_t get_recv_bytes();
  virtual int64_t get_send_bytes();
  virtual int recv_message(FrCommonMessage** pmsg);
  virtual int decode_message(FrCommonMessage* msg, FrPacket** ppacket, char* command_name_out);
  virtual int send_message_keep(FrSharedPtrMessage* msg);
  virtual int send_message_then_free(FrSharedPtrMessage* msg, int stream_id);
  virtual int send_messages_then_free(FrSharedPtrMessage** msgs, int count, int stream_id);
  virtual int send_packet_then_free(FrPacket* packet, int stream_id);

  // The digest handshake is not available, so this one goes on with the plain handshake; the
  // handshake blocks are then kept until the client goes.
  virtual int handshake_complex_or_simple();
  virtual int handshake_simple();
  virtual int handshake_complex();

  // req may be NULL; its arguments object goes out only when debug is set.
  virtual int connect_app(std::string app, std::string tc_url, FrRequest* req, bool debug);
  // The server's identity from the "data" array of the answer; an output whose key the answer
  // lacks keeps its value. A number that does not fit an int is an error.
  virtual int connect_app_with_identity(std::string app, std::string tc_url, FrRequest* req, bool debug,
                                        std::string& server_ip, std::string& server, std::string& primary,
                                        std::string& authors, std::string& version, int& id, int& pid);
  // stream_id is left as it was on failure.
  virtual int create_stream(int& stream_id);
  virtual int play(std::string stream, int stream_id);
  virtual int publish(std::string stream, int stream_id);
  // "releaseStream", "FCPublish", "createStream", then "publish" on the stream created.
  virtual int fmle_publish(std::string stream, int& stream_id);

  template <class T>
  int expect_packet(FrCommonMessage** pmsg, T** ppacket) {
    return protocol->expect_packet<T>(pmsg, ppacket);
  }

  FrHandshakeBytes* hs_bytes;
  FrProtocol* protocol;
  IFrProtocolReaderWriter* io;
  // Reused for sends from a caller's buffer, which they borrow: whoever lends one clears the
  // message's reference before the client goes.
  FrSharedPtrMessage audio_message;
  FrSharedPtrMessage video_message;
};
