/*
 * Holds payload bytes in a vector whose first element is the front, so dropping from the front
 * moves the remaining bytes down.
 */
#include "flowrelay/media/simple_buffer.h"

#include "flowrelay/media/contract.h"

FrSimpleBuffer::FrSimpleBuffer() = default;

FrSimpleBuffer::~FrSimpleBuffer() = default;

int FrSimpleBuffer::byte_count() {
  int len = static_cast<int>(data.size());
  fr_assert(len >= 0);
  return len;
}

char* FrSimpleBuffer::data_ptr() {
  if (byte_count() == 0) return nullptr;
  return data.data();
}

void FrSimpleBuffer::drop_front(int size) {
  if (size <= 0) return;
  if (size >= byte_count()) {
    data.clear();
    return;
  }
  data.erase(data.begin(), data.begin() + size);
}

void FrSimpleBuffer::append_bytes(const char* bytes, int size) {
  // An empty append is asserted against, so callers test their count first.
  fr_assert(size > 0);
  data.insert(data.end(), bytes, bytes + size);
}
