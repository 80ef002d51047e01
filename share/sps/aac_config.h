#pragma once

#include <windows.h>

// Conversions between the 2-byte AAC AudioSpecificConfig and the 7-byte ADTS header.
// Frame lengths count the whole ADTS frame, header included.

// The 7-byte ADTS header without CRC, from its fields; every ADTS header of the system is made
// here. mpegId 0 marks MPEG-4 audio, 1 MPEG-2; bufferFullness takes 11 bits, 0x7FF meaning a
// variable rate; the frame carries one raw data block.
void AAC_WriteAdtsHeader(int profile, int rateIndex, int channelConfig, int frameLength, int mpegId,
                         int bufferFullness, BYTE* out);
void AAC_MakeAdtsHeader(const BYTE* config, int frameLength, BYTE* out);
int AAC_ParseAdts(const BYTE* header, int* sampleRate, short* channels);
int AAC_GetConfigInfo(const BYTE* config, int length, int* sampleRate, short* channels);
BYTE* AAC_AdtsToConfig(const BYTE* header, BYTE* out);
BYTE* AAC_MakeConfig(int objectType, int rateIndex, int channels, BYTE* out);
BYTE* AAC_ConfigToAdts(const BYTE* config, int frameLength, BYTE* out);
int AAC_GetRateIndex(int sampleRate);
BYTE* AAC_MakeLcConfig(int sampleRate, WORD channels, BYTE* out);
