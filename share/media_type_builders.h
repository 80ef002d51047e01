#pragma once

#include "platform/dshow/media_type.h"

// Codec codes of StreamInfo and of the drivers' device mappings, as BuildAudioType and
// BuildVideoType take them.
#define AUDIO_CODEC_PCM 0
#define AUDIO_CODEC_AAC 1
#define AUDIO_CODEC_8K_A 2
#define AUDIO_CODEC_8K_B 3
#define AUDIO_CODEC_16K 5

#define VIDEO_CODEC_H264 0

// The drivers' media types from a codec code and its configuration bytes (the host's private
// convention: PCM subtype with the codec code as format tag; YV12 sized from the SPS, with the
// parameter sets behind the VIDEOINFOHEADER).
HRESULT MakeAudioMediaType(CMediaType* type, int codec, const BYTE* config, int configLength);
HRESULT MakeVideoMediaType(CMediaType* type, int codec, const BYTE* config, int configLength);
