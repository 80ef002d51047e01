#pragma once

#include <windows.h>

// Fixed-capacity byte queue with its own lock; writes are all or nothing.
// Operations taking bLock enter the buffer's lock when it is non-zero; a caller that
// already holds it through Lock passes 0.
class CRingBuffer {
 public:
  explicit CRingBuffer(int capacity);
  ~CRingBuffer();

  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;

  int ReadData(BYTE* dest, int length, int bConsume, int bLock);
  int Read(BYTE* dest, int length, int bLock) { return ReadData(dest, length, 1, bLock); }
  int Peek(BYTE* dest, int length, int bLock) { return ReadData(dest, length, 0, bLock); }
  int WriteData(const BYTE* src, int length, int bLock);
  int Write(const BYTE* src, int length, int bLock) { return WriteData(src, length, bLock); }
  void Advance(BYTE** position, int count);
  int IsValid() const { return m_pStart != nullptr; }
  int Reset(int bLock);
  int GetFreeSize(int bLock);
  int GetCapacity() const { return m_nCapacity; }
  int GetDataSize(int bLock);
  void Lock() { EnterCriticalSection(&m_lock); }
  void Unlock() { LeaveCriticalSection(&m_lock); }

 private:
  // A position may rest exactly at the end of the storage; the next access continues at start.
  BYTE* Normalize(BYTE* position) const { return position == m_pStart + m_nCapacity ? m_pStart : position; }

  BYTE* m_pStart;
  BYTE* m_pWrite;
  BYTE* m_pRead;
  int m_nCapacity;
  int m_nUsed;
  CRITICAL_SECTION m_lock;
};

CRingBuffer* RingBuffer_Create(int capacity);
void RingBuffer_Destroy(CRingBuffer* buffer);
int RingBuffer_Read(CRingBuffer* buffer, BYTE* dest, int length);
int RingBuffer_Write(CRingBuffer* buffer, const BYTE* src, int length);
int RingBuffer_GetDataSize(CRingBuffer* buffer);
int RingBuffer_GetFreeSize(CRingBuffer* buffer);
int RingBuffer_Reset(CRingBuffer* buffer);
void RingBuffer_Lock(CRingBuffer* buffer);
void RingBuffer_Unlock(CRingBuffer* buffer);
