#pragma once

#include <windows.h>

// MSB-first reader over RBSP bytes (emulation-prevention bytes already dropped).
// Reads past the end give zeros; the reader then counts as overrun.
struct BitsContext {
  const BYTE* data;
  const BYTE* end;
  int index;
  int size_in_bits;
};

void Bits_Init(BitsContext* bc, const BYTE* data, int sizeInBits);
DWORD Bits_Read(BitsContext* bc, int n);  // n at most 25
DWORD Bits_ReadBit(BitsContext* bc);
// Codes of up to 31 bits (values up to 65534); a longer code overruns the reader and gives 0.
DWORD Bits_ReadUe(BitsContext* bc);
// Exact for codes of up to 9 bits (0..30); a longer code gives 31 or 32.
DWORD Bits_ReadUeShort(BitsContext* bc);
int Bits_ReadSe(BitsContext* bc);
// True once a read went past the end of the data or met an undecodable code.
bool Bits_Overrun(const BitsContext* bc);

// The H.264 sequence parameter set up to the frame cropping fields.
struct SpsInfo {
  int profile_idc;
  int constraint_set_flags;  // constraint_set0_flag in bit 0
  int level_idc;
  int sps_id;
  int chroma_format_idc;
  int separate_colour_plane_flag;
  int bit_depth_luma;
  int bit_depth_chroma;
  int transform_bypass;
  int scaling_matrix_present;
  BYTE scaling_matrix4[6][16];  // raster order
  BYTE scaling_matrix8[6][64];
  int log2_max_frame_num;
  int poc_type;
  int log2_max_poc_lsb;
  int delta_pic_order_always_zero_flag;
  int offset_for_non_ref_pic;
  int offset_for_top_to_bottom_field;
  int poc_cycle_length;
  int offset_for_ref_frame[256];
  int ref_frame_count;
  int gaps_in_frame_num_allowed_flag;
  int mb_width;
  int mb_height;  // map units: fields when frame_mbs_only_flag is 0
  int frame_mbs_only_flag;
  int mb_aff;
  int direct_8x8_inference_flag;
  int crop;
  int crop_left;
  int crop_right;
  int crop_top;
  int crop_bottom;
};

// 0, or -1 for an SPS outside the supported range or shorter than its cropping fields.
int H264_ParseSps(BitsContext* bc, SpsInfo* sps);
void H264_ParseScalingMatrices(BitsContext* bc, SpsInfo* sps);
void H264_ParseScalingList(BitsContext* bc, BYTE* factors, int size, const BYTE* defaultList,
                           const BYTE* fallbackList);

// Cropped picture size of an SPS NAL unit (header byte first, optionally behind a start code).
// 1 with the size, 0 when refused.
int H264_GetPictureSize(const BYTE* sps, int length, int* width, int* height);
