/*
 * Decodes an H.264 SPS into SpsInfo and works out the cropped picture size from it. The size
 * function steps over start code and header byte, lets CNalBitReader drop the emulation-prevention
 * bytes, and runs the parser over the resulting copy. Fields are read through one BitsContext:
 * short Exp-Golomb codes come from tables built at compile time, longer ones are decoded from
 * their leading zeros. Reads report no errors themselves; an overrun parks the index one bit past
 * the end, where it stays until the parser tests it.
 */
#include "share/sps/h264_sps.h"

#include <climits>
#include <cstring>
#include <vector>

#include "share/sps/nal_bit_reader.h"

namespace {

struct GolombTables {
  BYTE length[512];
  BYTE ue[512];
  signed char se[512];
};

constexpr int FloorLog2(unsigned v) {
  int n = 0;
  while (v >>= 1) ++n;
  return n;
}

// Indexed by the next 9 bits. Codes longer than 9 bits (index below 16) hold the lengths
// and the 31/32 values that Bits_ReadUeShort gives for them.
constexpr GolombTables MakeGolombTables() {
  GolombTables t{};
  for (int w = 0; w < 512; ++w) {
    // An index of 16 or more has at most 4 leading zeros, so the whole code lies within the 9
    // bits. For 010 followed by six zeros the index is 128: one leading zero, length 3, value (128
    // >> 6) - 1 = 1, signed value 1.
    if (w >= 16) {
      const int zeros = 8 - FloorLog2(static_cast<unsigned>(w));
      const int length = 2 * zeros + 1;
      const int value = (w >> (9 - length)) - 1;
      t.length[w] = static_cast<BYTE>(length);
      t.ue[w] = static_cast<BYTE>(value);
      t.se[w] = static_cast<signed char>(value & 1 ? (value + 1) / 2 : -(value / 2));
    } else {
      // The leading zeros still give the length: 8 to 15 has five, hence 2 * 5 + 1 = 11. Index 0
      // means nine or more and takes 19.
      t.length[w] = static_cast<BYTE>(w >= 8 ? 11 : w >= 4 ? 13 : w >= 2 ? 15 : w == 1 ? 17 : 19);
      t.ue[w] = static_cast<BYTE>(w == 8 ? 31 : 32);
      t.se[w] = static_cast<signed char>(w == 8 ? 16 : 17);
    }
  }
  return t;
}

constexpr GolombTables kGolomb = MakeGolombTables();

struct Log2Table {
  BYTE value[256];
};

constexpr Log2Table MakeLog2Table() {
  Log2Table t{};
  for (unsigned i = 1; i < 256; ++i) t.value[i] = static_cast<BYTE>(FloorLog2(i));
  return t;
}

constexpr Log2Table kLog2 = MakeLog2Table();

// Narrows v down to one byte for the table: 0x00500000 becomes 0x50 with n = 16, and the table
// adds 6, giving bit 22. Zero gives 0 just as 1 does, so ReadLongUe tests for it first.
int Log2(DWORD v) {
  int n = 0;
  if (v & 0xFFFF0000u) {
    v >>= 16;
    n += 16;
  }
  if (v & 0xFF00u) {
    v >>= 8;
    n += 8;
  }
  return n + kLog2.value[v];
}

// 32 bits at the bit index, whatever its byte alignment; bytes past the end read as zero.
DWORD Window(const BitsContext* bc) {
  const long long bytes = bc->end - bc->data;
  const long long first = bc->index >> 3;
  // Five bytes are needed because the 32 bits may start inside a byte. At index 13 they cover bits
  // 8 to 47; the shift by 3 drops the last three and the cast the first five, leaving bits 13 to
  // 44.
  unsigned long long v = 0;
  for (int k = 0; k < 5; ++k) {
    v <<= 8;
    if (first + k < bytes) v |= bc->data[first + k];
  }
  return static_cast<DWORD>(v >> (8 - (bc->index & 7)));
}

void Skip(BitsContext* bc, int n) {
  // Summed in 64 bits so that the addition cannot overflow. Ending exactly at size_in_bits is no
  // overrun; anything beyond becomes size_in_bits + 1, and later skips keep it there.
  const long long index = static_cast<long long>(bc->index) + n;
  bc->index = index > bc->size_in_bits ? bc->size_in_bits + 1 : static_cast<int>(index);
}

void Fail(BitsContext* bc) { bc->index = bc->size_in_bits + 1; }

// A window at or above this starts with a code of at most 9 bits.
const DWORD kShortCodes = 1u << 27;

// The table index of the next 9 bits; the code they start is skipped.
int TableCode(BitsContext* bc, DWORD window) {
  const int w = static_cast<int>(window >> 23);
  Skip(bc, kGolomb.length[w]);
  return w;
}

// Codes of 11 to 31 bits, from the position of the window's highest set bit.
DWORD ReadLongUe(BitsContext* bc, DWORD window) {
  const int zeros = window ? 31 - Log2(window) : 32;
  if (zeros > 15) {
    Fail(bc);
    return 0;
  }
  const int length = 2 * zeros + 1;
  Skip(bc, length);
  // For 00000100001 there are 5 zeros and 11 bits; the top 11 bits of the window are 33, giving
  // 32.
  return (window >> (32 - length)) - 1;
}

struct Scan {
  BYTE zigzag4[16];
  BYTE zigzag8[64];
};

constexpr void MakeZigzag(BYTE* out, int n) {
  int k = 0;
  // Each d is one anti-diagonal, row + column = d, clipped to the block by low and high. Odd ones
  // run downwards and even ones upwards, so n = 4 starts 0, 1, 4, 8, 5, 2.
  for (int d = 0; d <= 2 * (n - 1); ++d) {
    const int low = d < n ? 0 : d - n + 1;
    const int high = d < n ? d : n - 1;
    for (int i = 0; i <= high - low; ++i) {
      const int row = d & 1 ? low + i : high - i;
      out[k++] = static_cast<BYTE>(row * n + (d - row));
    }
  }
}

constexpr Scan MakeScan() {
  Scan s{};
  MakeZigzag(s.zigzag4, 4);
  MakeZigzag(s.zigzag8, 8);
  return s;
}

constexpr Scan kScan = MakeScan();

// Default scaling lists in zigzag order.
const BYTE kDefault4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
const BYTE kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const BYTE kDefault8x8Intra[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                                   23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                                   27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                                   31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const BYTE kDefault8x8Inter[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                                   21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                                   24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                                   27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

const BYTE* Zigzag(int size) { return size == 16 ? kScan.zigzag4 : kScan.zigzag8; }

void FillFlat(SpsInfo* sps) {
  std::memset(sps->scaling_matrix4, 16, sizeof(sps->scaling_matrix4));
  std::memset(sps->scaling_matrix8, 16, sizeof(sps->scaling_matrix8));
}

}  // namespace

void Bits_Init(BitsContext* bc, const BYTE* data, int sizeInBits) {
  if (!data || sizeInBits < 0) sizeInBits = 0;
  // The cap leaves room for the overrun mark, size_in_bits + 1, within an int.
  if (sizeInBits > INT_MAX - 64) sizeInBits = INT_MAX - 64;
  bc->data = data;
  bc->end = data ? data + (sizeInBits + 7) / 8 : data;
  bc->index = 0;
  bc->size_in_bits = sizeInBits;
}

DWORD Bits_Read(BitsContext* bc, int n) {
  if (n <= 0 || n > 25) {
    // Reading zero bits is valid and consumes nothing, but must not reach the shift below, which
    // would then be by 32.
    if (n != 0) Fail(bc);
    return 0;
  }
  const DWORD value = Window(bc) >> (32 - n);
  Skip(bc, n);
  return value;
}

DWORD Bits_ReadBit(BitsContext* bc) { return Bits_Read(bc, 1); }

DWORD Bits_ReadUe(BitsContext* bc) {
  const DWORD window = Window(bc);
  if (window >= kShortCodes) return kGolomb.ue[TableCode(bc, window)];
  return ReadLongUe(bc, window);
}

DWORD Bits_ReadUeShort(BitsContext* bc) { return kGolomb.ue[TableCode(bc, Window(bc))]; }

int Bits_ReadSe(BitsContext* bc) {
  const DWORD window = Window(bc);
  if (window >= kShortCodes) return kGolomb.se[TableCode(bc, window)];
  const int k = static_cast<int>(ReadLongUe(bc, window));
  // Odd codes are positive and even ones negative: 3 gives 2, 4 gives -2.
  return k & 1 ? (k + 1) / 2 : -(k / 2);
}

bool Bits_Overrun(const BitsContext* bc) { return bc->index > bc->size_in_bits; }

void H264_ParseScalingList(BitsContext* bc, BYTE* factors, int size, const BYTE* defaultList,
                           const BYTE* fallbackList) {
  const BYTE* scan = Zigzag(size);
  if (!Bits_ReadBit(bc)) {
    std::memcpy(factors, fallbackList, static_cast<size_t>(size));
    return;
  }
  int last = 8;
  int next = 8;
  for (int i = 0; i < size; ++i) {
    if (next != 0) {
      // The sum wraps modulo 256: last 8 with a delta of -10 gives 254. A zero in the first
      // position selects the default list.
      next = (last + Bits_ReadSe(bc)) & 0xFF;
      if (i == 0 && next == 0) {
        for (int j = 0; j < size; ++j) factors[scan[j]] = defaultList[j];
        return;
      }
    }
    // A zero further on ends the coded values: no more bits are read, and the last value fills the
    // remaining positions.
    if (next != 0) last = next;
    factors[scan[i]] = static_cast<BYTE>(last);
  }
}

void H264_ParseScalingMatrices(BitsContext* bc, SpsInfo* sps) {
  FillFlat(sps);
  sps->scaling_matrix_present = static_cast<int>(Bits_ReadBit(bc));
  if (!sps->scaling_matrix_present) return;

  // The defaults are stored in zigzag order, but a fallback list is copied as it stands, so raster
  // copies are made here.
  BYTE intra4[16], inter4[16], intra8[64], inter8[64];
  for (int i = 0; i < 16; ++i) {
    intra4[kScan.zigzag4[i]] = kDefault4x4Intra[i];
    inter4[kScan.zigzag4[i]] = kDefault4x4Inter[i];
  }
  for (int i = 0; i < 64; ++i) {
    intra8[kScan.zigzag8[i]] = kDefault8x8Intra[i];
    inter8[kScan.zigzag8[i]] = kDefault8x8Inter[i];
  }
  BYTE(*m4)[16] = sps->scaling_matrix4;
  BYTE(*m8)[64] = sps->scaling_matrix8;
  // An absent list falls back to the default (first list of a kind) or to the list before it.
  H264_ParseScalingList(bc, m4[0], 16, kDefault4x4Intra, intra4);
  H264_ParseScalingList(bc, m4[1], 16, kDefault4x4Intra, m4[0]);
  H264_ParseScalingList(bc, m4[2], 16, kDefault4x4Intra, m4[1]);
  H264_ParseScalingList(bc, m4[3], 16, kDefault4x4Inter, inter4);
  H264_ParseScalingList(bc, m4[4], 16, kDefault4x4Inter, m4[3]);
  H264_ParseScalingList(bc, m4[5], 16, kDefault4x4Inter, m4[4]);
  H264_ParseScalingList(bc, m8[0], 64, kDefault8x8Intra, intra8);
  H264_ParseScalingList(bc, m8[1], 64, kDefault8x8Inter, inter8);
  // Only 4:4:4 reads the four further 8x8 lists; otherwise they keep the flat 16. Each falls back
  // two places, to a list of its own kind, so the order of parsing matters. chroma_format_idc must
  // be set before this call.
  if (sps->chroma_format_idc == 3) {
    for (int i = 2; i < 6; ++i) {
      H264_ParseScalingList(bc, m8[i], 64, i & 1 ? kDefault8x8Inter : kDefault8x8Intra, m8[i - 2]);
    }
  }
}

int H264_ParseSps(BitsContext* bc, SpsInfo* sps) {
  // Fields that this SPS does not code stay 0, and the constraint flags are ORed into that 0.
  std::memset(sps, 0, sizeof(*sps));
  sps->profile_idc = static_cast<int>(Bits_Read(bc, 8));
  for (int i = 0; i < 4; ++i) sps->constraint_set_flags |= static_cast<int>(Bits_ReadBit(bc)) << i;
  Bits_Read(bc, 4);
  sps->level_idc = static_cast<int>(Bits_Read(bc, 8));
  sps->sps_id = static_cast<int>(Bits_ReadUeShort(bc));
  if (sps->sps_id >= 32) return -1;

  if (sps->profile_idc >= 100) {
    sps->chroma_format_idc = static_cast<int>(Bits_ReadUeShort(bc));
    if (sps->chroma_format_idc == 3) sps->separate_colour_plane_flag = static_cast<int>(Bits_ReadBit(bc));
    sps->bit_depth_luma = static_cast<int>(Bits_ReadUe(bc)) + 8;
    sps->bit_depth_chroma = static_cast<int>(Bits_ReadUe(bc)) + 8;
    if (sps->bit_depth_luma > 12 || sps->bit_depth_chroma > 12) return -1;
    sps->transform_bypass = static_cast<int>(Bits_ReadBit(bc));
    H264_ParseScalingMatrices(bc, sps);
  } else {
    sps->chroma_format_idc = 1;
    sps->bit_depth_luma = 8;
    sps->bit_depth_chroma = 8;
    FillFlat(sps);
  }

  sps->log2_max_frame_num = static_cast<int>(Bits_ReadUe(bc)) + 4;
  sps->poc_type = static_cast<int>(Bits_ReadUeShort(bc));
  if (sps->poc_type == 0) {
    sps->log2_max_poc_lsb = static_cast<int>(Bits_ReadUe(bc)) + 4;
  } else if (sps->poc_type == 1) {
    sps->delta_pic_order_always_zero_flag = static_cast<int>(Bits_ReadBit(bc));
    sps->offset_for_non_ref_pic = Bits_ReadSe(bc);
    sps->offset_for_top_to_bottom_field = Bits_ReadSe(bc);
    sps->poc_cycle_length = static_cast<int>(Bits_ReadUe(bc));
    // The count comes from the stream and can reach 65534; this keeps the loop inside
    // offset_for_ref_frame.
    if (sps->poc_cycle_length > 255) return -1;
    for (int i = 0; i < sps->poc_cycle_length; ++i) sps->offset_for_ref_frame[i] = Bits_ReadSe(bc);
  } else if (sps->poc_type != 2) {
    return -1;
  }

  sps->ref_frame_count = static_cast<int>(Bits_ReadUeShort(bc));
  sps->gaps_in_frame_num_allowed_flag = static_cast<int>(Bits_ReadBit(bc));
  sps->mb_width = static_cast<int>(Bits_ReadUe(bc)) + 1;
  sps->mb_height = static_cast<int>(Bits_ReadUe(bc)) + 1;
  sps->frame_mbs_only_flag = static_cast<int>(Bits_ReadBit(bc));
  if (!sps->frame_mbs_only_flag) sps->mb_aff = static_cast<int>(Bits_ReadBit(bc));
  sps->direct_8x8_inference_flag = static_cast<int>(Bits_ReadBit(bc));

  sps->crop = static_cast<int>(Bits_ReadBit(bc));
  if (sps->crop) {
    const int left = static_cast<int>(Bits_ReadUe(bc));
    const int right = static_cast<int>(Bits_ReadUe(bc));
    const int top = static_cast<int>(Bits_ReadUe(bc));
    const int bottom = static_cast<int>(Bits_ReadUe(bc));
    const int rightLimit = sps->chroma_format_idc == 3 ? 16 : 8;
    const int bottomLimit = sps->chroma_format_idc == 2 || sps->chroma_format_idc == 3 ? 16 : 8;
    // When right or bottom reaches its limit, all four offsets stay 0 while crop stays 1.
    if (right < rightLimit && bottom < bottomLimit) {
      sps->crop_left = left;
      sps->crop_right = right;
      sps->crop_top = top;
      sps->crop_bottom = bottom;
    }
  }
  // One test covers the reads before it, since an overrun index never moves back.
  return Bits_Overrun(bc) ? -1 : 0;
}

int H264_GetPictureSize(const BYTE* sps, int length, int* width, int* height) {
  if (!sps || length <= 0) return 0;
  int skip = 0;
  if (length >= 4 && sps[0] == 0 && sps[1] == 0 && sps[2] == 0 && sps[3] == 1) {
    skip = 4;
  } else if (length >= 3 && sps[0] == 0 && sps[1] == 0 && sps[2] == 1) {
    skip = 3;
  }
  if (length - skip < 1 || (sps[skip] & 0x1F) != 7) return 0;

  // BitsContext knows nothing of emulation prevention, so the payload is unescaped first: 00 00 03
  // 01 becomes 00 00 01.
  std::vector<BYTE> rbsp;
  rbsp.reserve(static_cast<size_t>(length - skip - 1));
  CNalBitReader nal(sps + skip + 1, length - skip - 1);
  while (nal.HasBytes()) rbsp.push_back(nal.ReadByte());

  // Keeps bytes * 8 within an int and within the cap of Bits_Init.
  const int maxBytes = (INT_MAX - 64) / 8;
  const int bytes = rbsp.size() > static_cast<size_t>(maxBytes) ? maxBytes : static_cast<int>(rbsp.size());
  BitsContext bc;
  Bits_Init(&bc, rbsp.data(), bytes * 8);
  SpsInfo spsInfo;
  if (H264_ParseSps(&bc, &spsInfo) == -1) return 0;

  const int frameFactor = 2 - spsInfo.frame_mbs_only_flag;
  int cropUnitX = 1;
  int cropUnitY = frameFactor;
  if (spsInfo.chroma_format_idc == 1) {
    cropUnitX = 2;
    cropUnitY = 2 * frameFactor;
  } else if (spsInfo.chroma_format_idc == 2) {
    cropUnitX = 2;
  }
  const int w = 16 * spsInfo.mb_width - cropUnitX * (spsInfo.crop_left + spsInfo.crop_right);
  // For 4:2:0 frames with mb_height 68 and crop_bottom 4 this is 16 * 68 - 2 * 4 = 1080. With
  // frame_mbs_only_flag 0, mb_height 34 and crop_bottom 2 give the same: 32 * 34 - 4 * 2.
  const int h = 16 * frameFactor * spsInfo.mb_height - cropUnitY * (spsInfo.crop_top + spsInfo.crop_bottom);
  if (w <= 0 || h <= 0) return 0;
  *width = w;
  *height = h;
  return 1;
}
