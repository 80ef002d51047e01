#pragma once

#include <windows.h>

// MSB-first bit reader over a NAL unit payload that drops emulation-prevention bytes
// (the 03 after two zero bytes). Reads past the end give zeros and mark the reader failed.
class CNalBitReader {
 public:
  CNalBitReader(const BYTE* data, int size) { Init(data, size); }

  void Init(const BYTE* data, int size);
  DWORD ReadBits(int n);
  int ReadBit();
  BYTE ReadByte();
  DWORD ReadUe();

  bool HasBytes() const { return m_nPos < m_nSize; }
  // A read went past the end, or an Exp-Golomb code was longer than the 32-bit result holds.
  bool Failed() const { return m_bFailed; }

 private:
  const BYTE* m_pData;
  int m_nSize;
  int m_nPos;
  int m_nBitsLeft;
  BYTE m_byCurrent;
  int m_nZeroCount;
  bool m_bFailed;
};
