// A file writer over memory for the MPEG-TS tests and fuzz target: it counts as open, every
// write appends its bytes to one string, and a write the test picks fails whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "flowrelay/media/error.h"
#include "flowrelay/media/file.h"

class MemoryFileWriter : public FrFileWriter {
 public:
  bool is_open() override { return true; }
  void close() override {}
  int write_bytes(const void* buf, int count, int64_t* written) override {
    const std::string chunk(static_cast<const char*>(buf), static_cast<size_t>(count));
    if (fails && fails(chunk)) return ERROR_FILE_WRITE;
    bytes += chunk;
    if (written != nullptr) *written = count;
    return 0;
  }

  // Asked before each write with its bytes; true fails it with nothing written.
  std::function<bool(const std::string& chunk)> fails;
  std::string bytes;
};
