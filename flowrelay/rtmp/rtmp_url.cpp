#include "flowrelay/rtmp/rtmp_url.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "flowrelay/media/log.h"

namespace {

// The handshake's bytes only need to be arbitrary, so a second seeding by a racing thread does
// no harm; the flag is atomic only to keep the race defined.
std::atomic<bool> random_seeded{false};

}  // namespace

void fr_fill_random_bytes(char* bytes, int size) {
  if (!random_seeded.exchange(true, std::memory_order_relaxed)) {
    std::srand(0);
    fr_trace("srand initialized the random.");
  }
  for (int i = 0; i < size; i++) bytes[i] = static_cast<char>(15 + std::rand() % 226);
}

bool fr_bytes_equal(void* a, void* b, int size) {
  if (a == nullptr && b == nullptr) return true;
  if (a == nullptr || b == nullptr) return false;
  if (size <= 0) return true;
  return std::memcmp(a, b, size) == 0;
}
