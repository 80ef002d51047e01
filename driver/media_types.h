#pragma once

// Codec codes of StreamInfo and of the drivers' device mappings, as BuildAudioType and
// BuildVideoType take them.
#define AUDIO_CODEC_PCM 0
#define AUDIO_CODEC_AAC 1
#define AUDIO_CODEC_8K_A 2
#define AUDIO_CODEC_8K_B 3
#define AUDIO_CODEC_16K 5

#define VIDEO_CODEC_H264 0
