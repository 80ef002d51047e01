/*
 * Turns an escaped NAL payload into bytes, bits or Exp-Golomb values; the bit reads fetch each new
 * byte through ReadByte, the one place where emulation-prevention bytes are dropped.
 */
#include "share/sps/nal_bit_reader.h"

void CNalBitReader::Init(const BYTE* data, int size) {
  m_pData = data;
  m_nSize = data && size > 0 ? size : 0;
  m_nPos = 0;
  m_nBitsLeft = 0;
  m_byCurrent = 0;
  m_nZeroCount = 0;
  m_bFailed = false;
}

BYTE CNalBitReader::ReadByte() {
  if (m_nPos >= m_nSize) {
    m_bFailed = true;
    return 0;
  }
  const BYTE value = m_pData[m_nPos++];
  if (value != 0) {
    m_nZeroCount = 0;
  } else if (++m_nZeroCount == 2 && m_nPos < m_nSize && m_pData[m_nPos] == 3) {
    // Skipping the 03 along with the second zero, not on the next call, makes HasBytes false when
    // only that 03 is left.
    ++m_nPos;
    m_nZeroCount = 0;
  }
  return value;
}

int CNalBitReader::ReadBit() {
  if (m_nBitsLeft == 0) {
    m_byCurrent = ReadByte();
    m_nBitsLeft = 8;
  }
  --m_nBitsLeft;
  return (m_byCurrent >> m_nBitsLeft) & 1;
}

DWORD CNalBitReader::ReadBits(int n) {
  DWORD value = 0;
  for (int i = 0; i < n; ++i) value = value << 1 | static_cast<DWORD>(ReadBit());
  return value;
}

DWORD CNalBitReader::ReadUe() {
  if (!HasBytes()) return 0;
  int zeros = 0;
  while (ReadBit() == 0) {
    if (++zeros > 31) {
      m_bFailed = true;
      return 0;
    }
  }
  // For 00101, two zeros give 3 and the bits 01 add 1, making 4.
  return ((1u << zeros) - 1) + ReadBits(zeros);
}
