/*
 * Reads the coded luma size from an H.265 SPS. The size has no fixed position, so the fields ahead
 * of it are consumed in stream order through one CNalBitReader; a miscounted field would shift all
 * later ones. The output pointers are written only once every check has passed.
 */
#include "share/sps/hevc_sps.h"

#include <climits>

#include "share/sps/nal_bit_reader.h"

namespace {

const int kMaxSubLayers = 8;

void SkipProfileTierLevel(CNalBitReader& bs, int maxSubLayersMinus1) {
  bs.ReadBits(2);   // general_profile_space
  bs.ReadBit();     // general_tier_flag
  bs.ReadBits(5);   // general_profile_idc
  bs.ReadBits(32);  // general_profile_compatibility_flags
  bs.ReadBits(4);   // progressive, interlaced, non-packed, frame-only
  bs.ReadBits(44);  // constraint flags and reserved bits
  bs.ReadBits(8);   // general_level_idc
  int profilePresent[kMaxSubLayers] = {};
  int levelPresent[kMaxSubLayers] = {};
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = bs.ReadBit();
    levelPresent[i] = bs.ReadBit();
  }
  // With sub-layers present, flags and padding together take 16 bits: for 2 of them, 2 * 2 flag
  // bits and 6 * 2 padding bits.
  if (maxSubLayersMinus1 > 0) {
    for (int i = maxSubLayersMinus1; i < kMaxSubLayers; ++i) bs.ReadBits(2);
  }
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    // 88 bits are the general fields above without the level: 2 + 1 + 5 + 32 + 4 + 44.
    if (profilePresent[i]) bs.ReadBits(88);
    if (levelPresent[i]) bs.ReadBits(8);
  }
}

}  // namespace

int HEVC_GetPictureSize(const BYTE* sps, int length, int* width, int* height) {
  if (!sps || length < 20) return 0;
  CNalBitReader bs(sps, length);
  bs.ReadBits(4);  // sps_video_parameter_set_id
  const int maxSubLayersMinus1 = static_cast<int>(bs.ReadBits(3));
  if (maxSubLayersMinus1 == 7) return 0;
  bs.ReadBit();  // sps_temporal_id_nesting_flag
  SkipProfileTierLevel(bs, maxSubLayersMinus1);
  if (bs.ReadUe() > 15) return 0;  // sps_seq_parameter_set_id
  const DWORD chromaFormat = bs.ReadUe();
  if (chromaFormat > 3) return 0;
  if (chromaFormat == 3) bs.ReadBit();  // separate_colour_plane_flag
  const DWORD lumaWidth = bs.ReadUe();
  const DWORD lumaHeight = bs.ReadUe();
  if (bs.ReadBit()) {
    for (int i = 0; i < 4; ++i) bs.ReadUe();  // conformance window offsets
  }
  const DWORD lumaDepth = bs.ReadUe();
  const DWORD chromaDepth = bs.ReadUe();
  if (lumaDepth != chromaDepth || bs.Failed()) return 0;
  // ReadUe can return values up to 2^32 - 2, so the upper limits must hold before the casts to
  // int.
  if (lumaWidth == 0 || lumaHeight == 0 || lumaWidth > INT_MAX || lumaHeight > INT_MAX) return 0;
  *width = static_cast<int>(lumaWidth);
  *height = static_cast<int>(lumaHeight);
  return 1;
}
