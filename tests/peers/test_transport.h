// What the test transports share: full reads as a loop over read, and the time-out test.
#pragma once

#include <cstdint>

#include "flowrelay/rtmp/transport.h"

class TestTransport : public IFrProtocolReaderWriter {
 public:
  int read_fully(void* buf, size_t size, int64_t* nread) override {
    size_t got = 0;
    while (got < size) {
      int64_t n = 0;
      int ret = read(static_cast<char*>(buf) + got, size - got, &n);
      if (ret != 0) return ret;
      got += static_cast<size_t>(n);
    }
    if (nread) *nread = static_cast<int64_t>(size);
    return 0;
  }
  bool never_times_out(int64_t us) override { return us == -1; }
};
