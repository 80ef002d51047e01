#pragma once

#include <cstdint>
#include <string>

#include "flowrelay/rtmp/chunk_protocol.h"
#include "flowrelay/rtmp/request.h"

class FrCommonMessage;
class FrCreateStreamPacket;
class FrFMLEStartPacket;
class FrHandshakeBytes;
class FrPacket;
class FrPlayPacket;
class FrPublishPacket;
class FrSharedPtrMessage;
class IFrProtocolReaderWriter;
class IMergeReadHandler;

// The server side of one RTMP connection over a borrowed transport: the handshake, "connect",
// finding out what the client wants, and the status messages that start and stop playing and
// publishing. The usual order on a connection: handshake, connect_app, the control messages,
// respond_connect_app (or respond_connect_reject), send_bw_done, identify_client, then the
// start operation of the type found. It keeps no state between calls but the protocol's.
class FrRtmpServer {
 public:
  explicit FrRtmpServer(IFrProtocolReaderWriter* io);
  virtual ~FrRtmpServer();

  FrRtmpServer(const FrRtmpServer&) = delete;
  FrRtmpServer& operator=(const FrRtmpServer&) = delete;

  virtual void set_auto_reply(bool enabled);
  virtual void set_merged_read(bool enabled, IMergeReadHandler* handler);
  virtual void set_receive_buffer_size(int size);
  virtual void set_recv_timeout(int64_t timeout_us);
  virtual int64_t get_recv_timeout();
  virtual void set_send_timeout(int64_t timeout_us);
  virtual int64_t get_send_timeout();
  virtual int64_t get_recv_bytes();
  virtual int64_t get_send_bytes();
  virtual int recv_message(FrCommonMessage** pmsg);
  virtual int decode_message(FrCommonMessage* msg, FrPacket** ppacket);
  virtual int send_message_then_free(FrSharedPtrMessage* msg, int stream_id);
  virtual int send_messages_then_free(FrSharedPtrMessage** msgs, int nb_msgs, int stream_id);
  virtual int send_packet_then_free(FrPacket* packet, int stream_id);

  // The digest handshake when it is available, else the plain one.
  virtual int handshake();
  // Fills req from "connect": the URLs, object encoding and arguments, and the names split out
  // of the tcUrl, which is the one field a client must give (ERROR_REQUEST_NO_TCURL).
  virtual int connect_app(FrRequest* req);
  virtual int send_window_ack_size(int window_size);
  virtual int send_peer_bandwidth(int bandwidth, int limit_type);
  // server_ip may be NULL: the reply then leaves the address out.
  virtual int respond_connect_app(FrRequest* req, const char* server_ip);
  // A failed send is only logged.
  virtual void respond_connect_reject(FrRequest* req, const char* description);
  virtual int send_bw_done();
  // Reads commands until the client asks to play or publish; other commands are answered or
  // dropped on the way. type is FrClientUnknown until then.
  virtual int identify_client(int stream_id, FrClientType& type, std::string& stream_name, double& duration);
  virtual int send_chunk_size(int chunk_size);
  virtual int start_play(int stream_id);
  virtual int respond_play_pause(int stream_id, bool is_pause);
  // After identify_client has read "releaseStream": answers "FCPublish", "createStream" and
  // "publish".
  virtual int start_fmle_publish(int stream_id);
  // After identify_client has answered "createStream" and "FCPublish": waits for "publish".
  virtual int start_haivision_publish(int stream_id);
  virtual int fmle_unpublish(int stream_id, double unpublish_tid);
  virtual int start_flash_publish(int stream_id);
  // Answers request with stream_id, then reads on as identify_client does; a client may create
  // any number of streams before it plays or publishes.
  virtual int identify_after_create_stream(FrCreateStreamPacket* request, int stream_id, FrClientType& type,
                                           std::string& stream_name, double& duration);
  virtual int identify_fmle_publish(FrFMLEStartPacket* request, FrClientType& type, std::string& stream_name);
  virtual int identify_haivision_publish(FrFMLEStartPacket* request, FrClientType& type, std::string& stream_name);
  virtual int identify_flash_publish(FrPublishPacket* request, FrClientType& type, std::string& stream_name);
  virtual int identify_play(FrPlayPacket* request, FrClientType& type, std::string& stream_name, double& duration);

  // Receives until a message decodes to a T; the caller owns both results.
  template <class T>
  int expect_packet(FrCommonMessage** pmsg, T** ppacket) {
    return protocol->expect_packet(pmsg, ppacket);
  }

 private:
  // The next command message, decoded; the control and other messages before it are dropped.
  int recv_identify_command(FrCommonMessage** pmsg, FrPacket** ppacket);
  // Waits for "publish" and answers it with "onFCPublish" and NetStream.Publish.Start.
  int await_publish(int stream_id);
  int send_publish_start(int stream_id);

  FrHandshakeBytes* hs_bytes;
  FrProtocol* protocol;
  IFrProtocolReaderWriter* io;
};
