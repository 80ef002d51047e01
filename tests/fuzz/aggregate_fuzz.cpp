// The client library's aggregate splitter on arbitrary message bodies: the first four input
// bytes are the aggregate's timestamp, the rest its body. Every part it queues lies inside the
// body, and each is handed out as an array the caller owns.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flowrelay/media/message.h"
#include "flowrelay/rtmp_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  FrCommonMessage* msg = new FrCommonMessage();
  msg->header.type_id = FR_MSG_AGGREGATE;
  msg->header.time_value = static_cast<int64_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
  msg->size = static_cast<int>(size - 4);
  msg->header.payload_length = msg->size;
  if (msg->size > 0) {
    msg->alloc_payload(msg->size);
    std::memcpy(msg->payload, data + 4, size - 4);
  }

  Context context;
  char type = 0;
  int timestamp = 0;
  char* payload = nullptr;
  int payload_size = 0;
  bool got = true;
  fr_conn_message_to_packet(&context, msg, &type, &timestamp, &payload, &payload_size, &got);
  delete msg;
  if (got) std::abort();

  int64_t total = 0;
  while (!context.pending_msgs.empty()) {
    FrCommonMessage* part = context.pending_msgs.front();
    context.pending_msgs.pop_front();
    if (part->size < 0 || (part->size > 0) != (part->payload != nullptr)) std::abort();
    total += part->size + 15;
    if (fr_conn_message_to_packet(&context, part, &type, &timestamp, &payload, &payload_size, &got) != 0 || !got ||
        payload_size != part->size || part->payload != nullptr) {
      std::abort();
    }
    delete[] payload;
    delete part;
  }
  if (total > static_cast<int64_t>(size - 4)) std::abort();
  return 0;
}
