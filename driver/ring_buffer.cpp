/*
 * Keeps bytes in a fixed circular block, with a write position, a read position and a count of
 * bytes held. The count tells a full buffer from an empty one, as the two positions are equal in
 * both cases. Writing is all or nothing, while reading returns whatever is there up to the wanted
 * length. Each operation can take the lock itself or leave that to the caller, and the free
 * functions at the end always ask for it.
 */
#include "driver/ring_buffer.h"

#include <cstring>
#include <new>

namespace {

class ScopedRingLock {
 public:
  // A null pointer stands for "do not lock", so the destructor releases exactly what was taken, on
  // every return path.
  ScopedRingLock(CRingBuffer* buffer, int bLock) : m_buffer(bLock ? buffer : nullptr) {
    if (m_buffer) m_buffer->Lock();
  }
  ~ScopedRingLock() {
    if (m_buffer) m_buffer->Unlock();
  }
  ScopedRingLock(const ScopedRingLock&) = delete;
  ScopedRingLock& operator=(const ScopedRingLock&) = delete;

 private:
  CRingBuffer* m_buffer;
};

}  // namespace

// A capacity of 0 or less gives a buffer without a block, which refuses every write and reads as
// empty.
CRingBuffer::CRingBuffer(int capacity)
    : m_pStart(nullptr), m_pWrite(nullptr), m_pRead(nullptr), m_nCapacity(capacity > 0 ? capacity : 0), m_nUsed(0) {
  if (m_nCapacity > 0) {
    m_pStart = new BYTE[m_nCapacity]();
  }
  m_pWrite = m_pStart;
  m_pRead = m_pStart;
  InitializeCriticalSection(&m_lock);
}

CRingBuffer::~CRingBuffer() {
  delete[] m_pStart;
  DeleteCriticalSection(&m_lock);
}

// With bConsume 0 the bytes stay for the next read; with a null dest they are dropped uncopied.
// The return value may be less than length.
int CRingBuffer::ReadData(BYTE* dest, int length, int bConsume, int bLock) {
  ScopedRingLock hold(this, bLock);
  int n = length < m_nUsed ? length : m_nUsed;
  if (n <= 0) return 0;
  BYTE* from = Normalize(m_pRead);
  int tail = static_cast<int>(m_pStart + m_nCapacity - from);
  if (dest != nullptr) {
    // The data wraps: with capacity 10, offset 8 and n 5, two bytes come from the tail and three
    // from the start.
    if (n > tail) {
      std::memcpy(dest, from, tail);
      std::memcpy(dest + tail, m_pStart, n - tail);
    } else {
      std::memcpy(dest, from, n);
    }
  }
  if (bConsume) {
    m_pRead = from;
    Advance(&m_pRead, n);
    m_nUsed -= n;
  }
  return n;
}

int CRingBuffer::WriteData(const BYTE* src, int length, int bLock) {
  ScopedRingLock hold(this, bLock);
  // A block that doesn't fit is refused whole, so a record is never stored in part.
  if (length <= 0 || length > m_nCapacity - m_nUsed) return 0;
  BYTE* to = Normalize(m_pWrite);
  int tail = static_cast<int>(m_pStart + m_nCapacity - to);
  // A null src still claims the space: the position and count move on, and the old bytes stay in
  // place.
  if (src != nullptr) {
    if (length > tail) {
      std::memcpy(to, src, tail);
      std::memcpy(m_pStart, src + tail, length - tail);
    } else {
      std::memcpy(to, src, length);
    }
  }
  m_pWrite = to;
  Advance(&m_pWrite, length);
  m_nUsed += length;
  return length;
}

void CRingBuffer::Advance(BYTE** position, int count) {
  BYTE* next = *position + count;
  // With capacity 10, offset 8 plus 5 wraps to 3, but 8 plus 2 stays on the end; readers and
  // writers pass positions through Normalize before use.
  if (next > m_pStart + m_nCapacity) next -= m_nCapacity;
  *position = next;
}

// Returns how many unread bytes were dropped; the block itself is not cleared.
int CRingBuffer::Reset(int bLock) {
  ScopedRingLock hold(this, bLock);
  int dropped = m_nUsed;
  m_nUsed = 0;
  m_pWrite = m_pStart;
  m_pRead = m_pStart;
  return dropped;
}

// The lock ends with the call, so the figure holds only while the caller keeps the lock or no
// other thread uses the buffer.
int CRingBuffer::GetFreeSize(int bLock) {
  ScopedRingLock hold(this, bLock);
  return m_nCapacity - m_nUsed;
}

int CRingBuffer::GetDataSize(int bLock) {
  ScopedRingLock hold(this, bLock);
  return m_nUsed;
}

CRingBuffer* RingBuffer_Create(int capacity) { return new (std::nothrow) CRingBuffer(capacity); }

void RingBuffer_Destroy(CRingBuffer* buffer) { delete buffer; }

// These wrappers use the buffer without a null check, so it must exist.
int RingBuffer_Read(CRingBuffer* buffer, BYTE* dest, int length) { return buffer->Read(dest, length, 1); }

int RingBuffer_Write(CRingBuffer* buffer, const BYTE* src, int length) { return buffer->Write(src, length, 1); }

int RingBuffer_GetDataSize(CRingBuffer* buffer) { return buffer->GetDataSize(1); }

int RingBuffer_GetFreeSize(CRingBuffer* buffer) { return buffer->GetFreeSize(1); }

int RingBuffer_Reset(CRingBuffer* buffer) { return buffer->Reset(1); }

// Makes several calls one unit. The owning thread may enter a critical section again, so the
// locking calls in between don't block it; each Lock needs its Unlock.
void RingBuffer_Lock(CRingBuffer* buffer) { buffer->Lock(); }

void RingBuffer_Unlock(CRingBuffer* buffer) { buffer->Unlock(); }
