#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/packet.h"

class FrFastBuffer;
class FrStream;
class IFrProtocolReaderWriter;
class IMergeReadHandler;
struct iovec;

// Acknowledgement state of one direction.
struct AckWindowState {
  AckWindowState() : window(0), acked_bytes(0), sequence_number(0) {}
  uint32_t window;           // bytes per acknowledgement, 0 for none
  int64_t acked_bytes;       // received byte count at the last acknowledgement
  uint32_t sequence_number;  // the last acknowledged sequence number
};

// Receive state of one chunk stream. Its header carries over from chunk to chunk, which is
// what lets type 1, 2 and 3 headers leave fields out.
class FrChunkStream {
 public:
  explicit FrChunkStream(int cid);
  virtual ~FrChunkStream();

  FrChunkStream(const FrChunkStream&) = delete;
  FrChunkStream& operator=(const FrChunkStream&) = delete;

  int cid;
  FrMessageHeader header;
  // The last type 0, 1 or 2 header had the timestamp field 0xFFFFFF: every chunk carries a
  // 4-byte extended timestamp.
  bool extended_timestamp;
  // The message being assembled, NULL between messages.
  FrCommonMessage* msg;
  int64_t msg_count;
  // Bytes allocated for msg's payload, which grows as its chunks arrive.
  int payload_capacity;
};

// The RTMP chunk protocol of one connection over a borrowed transport. It answers
// acknowledgements and pings by itself while it receives, at once or, with auto_reply off,
// with the next send. One thread at a time; nothing locks.
class FrProtocol {
 public:
  explicit FrProtocol(IFrProtocolReaderWriter* io);
  virtual ~FrProtocol();

  FrProtocol(const FrProtocol&) = delete;
  FrProtocol& operator=(const FrProtocol&) = delete;

  virtual void set_auto_reply(bool enabled);
  virtual int flush_queued_replies();
  virtual void set_merged_read(bool enabled, IMergeReadHandler* handler);
  virtual void set_receive_buffer_size(int size);
  virtual void set_recv_timeout(int64_t timeout_us);
  virtual int64_t get_recv_timeout();
  virtual void set_send_timeout(int64_t timeout_us);
  virtual int64_t get_send_timeout();
  virtual int64_t get_recv_bytes();
  virtual int64_t get_send_bytes();
  // The next complete, non-empty message; the caller owns it.
  virtual int recv_message(FrCommonMessage** pmsg);
  // Received bytes that no message has taken yet wait in the receive buffer, where the socket
  // no longer shows them.
  bool has_unread_input();
  // A new packet that the caller owns, or NULL for kinds that have none. command_name_out, when
  // given, is a 128-byte buffer.
  virtual int decode_message(FrCommonMessage* msg, FrPacket** ppacket, char* command_name_out);
  // Sends with the stream id and chunk stream the message holds; the caller keeps it.
  virtual int send_message_keep(FrSharedPtrMessage* msg);
  virtual int send_message_then_free(FrSharedPtrMessage* msg, int stream_id);
  // Deletes every message of the batch, whether the send succeeds or not.
  virtual int send_messages_then_free(FrSharedPtrMessage** msgs, int nb_msgs, int stream_id);
  // Releases the packet on every path.
  virtual int send_packet_then_free(FrPacket* packet, int stream_id);

  // Receives until a message decodes to a packet of class T (or one derived from it); the
  // caller owns both. Whatever else arrives meanwhile is dropped, also answers that fail to
  // decode as another class: peers send some of those (ffmpeg's "_result" to "releaseStream"
  // without its undefined, its "onFCPublish" without a transaction id).
  template <class T>
  int expect_packet(FrCommonMessage** pmsg, T** ppacket);

 protected:
  virtual int write_messages_chunked(FrSharedPtrMessage** msgs, int nb_msgs);
  virtual int write_iovecs(const iovec* iovs, int count);
  virtual int encode_and_send_packet(FrPacket* packet, int stream_id);
  virtual int send_payload_chunked(FrMessageHeader* header, char* payload, int size);
  virtual int decode_command(FrMessageHeader& header, FrStream* stream, FrPacket** ppacket,
                             char* command_name_out);
  virtual int recv_interlaced_message(FrCommonMessage** pmsg);
  virtual int read_basic_header(char* fmt, int* cid);
  virtual int read_message_header(FrChunkStream* chunk, char fmt);
  virtual int read_message_payload(FrChunkStream* chunk, FrCommonMessage** pmsg);
  virtual int hook_received_message(FrCommonMessage* msg);
  virtual int hook_sent_packet(FrMessageHeader* header, FrPacket* packet);
  virtual int send_acknowledgement_if_due();
  virtual int send_ping_response(int timestamp);
  virtual void log_settings_once();

 private:
  // decode_message that leaves a packet whose decode failed in *ppacket, for expect_packet
  // to tell what it was.
  int decode_message_keep_failed(FrCommonMessage* msg, FrPacket** ppacket, char* command_name_out);
  int send_or_queue_reply(FrPacket* packet, const char* failure_format);
  // Room for needed bytes in the payload of the chunk stream's message, within the bound on
  // what the unfinished messages of the connection hold.
  int reserve_payload(FrChunkStream* chunk, int needed);
  // Chunks waiting for one gather-write: header and payload-slice entries in out_iovs, the
  // headers themselves in header_cache.
  struct GatheredChunks {
    int nb_iovs = 0;
    int cache_used = 0;
    int bytes = 0;
  };
  // Adds the chunks of one payload, each behind the header that build_header(cache, cache_size,
  // first chunk) writes, and writes what was gathered whenever the entries, the cache or the
  // bytes one write may carry run out; a payload slice may then continue in the next write.
  // The payload is lent, not copied: it must stay until the last write.
  template <class BuildHeader>
  int gather_chunks(char* payload, int size, BuildHeader build_header, GatheredChunks* gathered);
  // One gather-write of everything gathered, which is then empty.
  int write_gathered(GatheredChunks* gathered);

  IFrProtocolReaderWriter* io;
  std::map<double, std::string> pending_requests;
  std::map<int, FrChunkStream*> chunk_stream_map;
  FrChunkStream** chunk_stream_cache;
  FrFastBuffer* read_buffer;
  int32_t in_chunk_size;
  // Payload bytes allocated for the messages that are still arriving, on all chunk streams.
  int64_t unfinished_bytes;
  AckWindowState in_ack_window;
  AckWindowState out_ack_window;
  int in_buffer_ms;
  bool log_settings_pending;
  bool auto_reply;
  std::deque<FrPacket*> queued_replies;
  iovec* out_iovs;
  int nb_out_iovs;
  char* header_cache;
  int32_t out_chunk_size;
};

template <class T>
int FrProtocol::expect_packet(FrCommonMessage** pmsg, T** ppacket) {
  *pmsg = nullptr;
  *ppacket = nullptr;
  for (;;) {
    FrCommonMessage* msg = nullptr;
    int ret = recv_message(&msg);
    if (ret != 0) {
      if (!fr_is_connection_closed_error(ret)) fr_error("recv message failed. ret=%d", ret);
      return ret;
    }
    FrAutoFree(FrCommonMessage, msg);

    FrPacket* packet = nullptr;
    ret = decode_message_keep_failed(msg, &packet, nullptr);
    FrAutoFree(FrPacket, packet);
    if (ret != 0) {
      if (dynamic_cast<T*>(packet) != nullptr) {
        fr_error("decode message failed. ret=%d", ret);
        return ret;
      }
      fr_warn("ignore the message that failed to decode, type=%d. ret=%d", msg->header.type_id, ret);
      continue;
    }

    T* awaited = dynamic_cast<T*>(packet);
    if (awaited == nullptr) continue;
    *pmsg = msg;
    *ppacket = awaited;
    msg = nullptr;
    packet = nullptr;
    return 0;
  }
}
