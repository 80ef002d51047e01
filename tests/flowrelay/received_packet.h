// One packet as the client library hands it out, the caller's array released at once.
#pragma once

#include <string>

#include "flowrelay/rtmp_context.h"

struct ReceivedPacket {
  int ret = -1;
  char type = 0;
  int timestamp = 0;
  std::string data;
};

inline ReceivedPacket Receive(Context* rtmp) {
  ReceivedPacket p;
  char* data = nullptr;
  int size = 0;
  p.ret = fr_conn_receive_packet(rtmp, &p.type, &p.timestamp, &data, &size);
  if (data) p.data.assign(data, static_cast<size_t>(size));
  delete[] data;
  return p;
}
