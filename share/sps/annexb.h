#pragma once

#include <windows.h>

// Annex-B start codes (00 00 01, 00 00 00 01) and the H.264 parameter sets of a buffer.
// Found units point into the caller's buffer at their start code.

const BYTE* H264_FindStartCode(const BYTE* data, int length, int* startCodeSize);
inline BYTE* H264_FindStartCode(BYTE* data, int length, int* startCodeSize) {
  return const_cast<BYTE*>(H264_FindStartCode(static_cast<const BYTE*>(data), length, startCodeSize));
}

// The first SPS and the first PPS anywhere in the buffer; 1 only when both were found.
int H264_FindSpsPps(const BYTE* data, int length, BYTE** sps, int* spsLength, BYTE** pps, int* ppsLength);

// The buffer's first unit must be the SPS and its second the PPS; out pointers may be null.
int H264_GetSpsPps(const BYTE* data, int length, BYTE** sps, int* spsLength, BYTE** pps, int* ppsLength);
