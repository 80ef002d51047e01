#pragma once

#include <windows.h>

// Coded picture size (pic_width/height_in_luma_samples; the conformance window is not applied)
// of an H.265 SPS given without its 2-byte NAL unit header. 1 with the size, 0 when refused.
int HEVC_GetPictureSize(const BYTE* sps, int length, int* width, int* height);
