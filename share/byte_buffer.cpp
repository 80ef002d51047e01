// Buffer growth.
#include "share/byte_buffer.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr uint64_t kGrowthStep = 131072;

}  // namespace

int Buf_Reserve(BYTE** buffer, unsigned* capacity, unsigned used, unsigned needed) {
  if (!buffer || !capacity) return -1;
  const uint64_t wanted = static_cast<uint64_t>(used) + needed;
  if (*capacity >= wanted) return 0;
  const uint64_t missing = wanted - *capacity;
  // With a capacity of 131072, 131000 used and 100 needed, 28 bytes are missing; they round up to
  // one step and the capacity becomes 262144.
  const uint64_t grown = *capacity + (missing + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  if (grown > UINT32_MAX) return -1;
  // The result goes to its own pointer because a failed realloc leaves the old block allocated and
  // still the caller's.
  BYTE* moved = static_cast<BYTE*>(std::realloc(*buffer, static_cast<size_t>(grown)));
  if (!moved) return -1;
  *buffer = moved;
  *capacity = static_cast<unsigned>(grown);
  return 1;
}

int Buf_Grow(BYTE** buffer, unsigned* capacity, unsigned needed) { return Buf_Reserve(buffer, capacity, 0, needed); }
