#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "flowrelay/media/message.h"

// An outgoing message for an FLV tag of type 8 (audio), 9 (video) or script data, owning a copy
// of body.
inline std::unique_ptr<FrSharedPtrMessage> FlvTagMessage(int8_t type, uint32_t time, const std::string& body) {
  FrMessageHeader h;
  const int size = static_cast<int>(body.size());
  if (type == 8) {
    h.set_as_audio(size, time, 1);
  } else if (type == 9) {
    h.set_as_video(size, time, 1);
  } else {
    h.set_as_script_data(size, 1);
  }
  char* payload = new char[body.size()];
  std::copy(body.begin(), body.end(), payload);
  std::unique_ptr<FrSharedPtrMessage> msg(new FrSharedPtrMessage());
  EXPECT_EQ(msg->wrap_payload(&h, payload, size), 0);
  return msg;
}
