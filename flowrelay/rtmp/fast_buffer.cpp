/*
 * Reads a connection in large pieces and hands the bytes out in place, without copying them for
 * the caller. Unread bytes lie between p and end inside one malloc'd block: fill_at_least advances
 * end, the take and skip calls move p. Callers fill before they take, since taking only asserts
 * that the bytes are there.
 */
#include "flowrelay/rtmp/fast_buffer.h"

#include <cstdlib>
#include <cstring>

#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/rtmp/transport.h"

FrFastBuffer::FrFastBuffer()
    : merged_read(false), handler(nullptr), p(nullptr), end(nullptr), buffer(nullptr),
      capacity(FR_FAST_BUFFER_INITIAL_SIZE) {
  buffer = static_cast<char*>(std::malloc(capacity));
  fr_assert(buffer);
  p = end = buffer;
}

FrFastBuffer::~FrFastBuffer() {
  std::free(buffer);
  buffer = nullptr;
}

int FrFastBuffer::unread_size() { return static_cast<int>(end - p); }

char* FrFastBuffer::read_pointer() { return p; }

void FrFastBuffer::set_capacity(int size) {
  if (size > FR_FAST_BUFFER_MAX_SIZE) {
    fr_warn("limit the user-space buffer from %d to %d", size, FR_FAST_BUFFER_MAX_SIZE);
    size = FR_FAST_BUFFER_MAX_SIZE;
  }
  if (size <= capacity) return;

  // realloc may move the block, so both positions are kept as offsets and rebuilt on the new
  // address.
  const int start = static_cast<int>(p - buffer);
  const int stop = static_cast<int>(end - buffer);
  char* grown = static_cast<char*>(std::realloc(buffer, size));
  if (grown == nullptr) {
    // The old storage is still whole: the connection goes on at the smaller size.
    fr_warn("grow the user-space buffer from %d to %d failed", capacity, size);
    return;
  }
  buffer = grown;
  p = buffer + start;
  end = buffer + stop;
  capacity = size;
}

char FrFastBuffer::take_byte() {
  fr_assert(end - p >= 1);
  return *p++;
}

char* FrFastBuffer::take_bytes(int size) {
  fr_assert(size >= 0);
  fr_assert(end - p >= size);
  fr_assert(p + size >= buffer);
  char* taken = p;
  p += size;
  return taken;
}

void FrFastBuffer::skip_bytes(int size) {
  fr_assert(end - p >= size);
  // Bounds a negative size: p cannot go back past the start, where a compacting fill has already
  // dropped the taken bytes.
  fr_assert(p + size >= buffer);
  p += size;
}

int FrFastBuffer::fill_at_least(IFrBufferReader* reader, int required_size) {
  if (end - p >= required_size) return 0;

  fr_assert(required_size > 0);
  int nb_free_space = static_cast<int>(buffer + capacity - end);
  int nb_exists_bytes = static_cast<int>(end - p);
  fr_assert(nb_exists_bytes >= 0);

  // With 1000 bytes unread and 72 free at the end, a request for 1100 lacks 100, so the 1000 move
  // to the front; a 131072-byte buffer then has 130072 free.
  if (nb_free_space < required_size - nb_exists_bytes) {
    if (nb_exists_bytes == 0) {
      p = end = buffer;
    } else if (nb_exists_bytes < capacity && p > buffer) {
      std::memmove(buffer, p, nb_exists_bytes);
      p = buffer;
      end = buffer + nb_exists_bytes;
    }
    nb_free_space = static_cast<int>(buffer + capacity - end);
    if (nb_free_space < required_size - nb_exists_bytes) {
      int ret = ERROR_READ_BUFFER_OVERFLOW;
      fr_error("buffer overflow, required=%d, max=%d, left=%d, ret=%d", required_size, capacity, nb_free_space, ret);
      return ret;
    }
  }

  while (end - p < required_size) {
    int64_t nread = 0;
    // Offers all the free space, not just the missing bytes, so one read can serve later calls. On
    // an error, bytes from earlier rounds stay buffered.
    int ret = reader->read(end, nb_free_space, &nread);
    if (ret != 0) return ret;
    if (merged_read && handler) handler->on_bytes_read(nread);
    fr_assert((int)nread > 0);
    // A transport that reports more than it was given room for has overrun the storage.
    fr_assert(nread <= nb_free_space);
    end += nread;
    nb_free_space -= static_cast<int>(nread);
  }
  return 0;
}

void FrFastBuffer::set_merged_read(bool enabled, IMergeReadHandler* h) {
  merged_read = enabled;
  // Borrowed: the destructor does not delete it, so it must stay alive while merged reading is on.
  handler = h;
}
