#pragma once

#include <cstdint>

// An FLV file open for reading or for writing, never both.
class FrFlvFileHandle;

extern "C" {

// NULL when the file cannot be opened, and for a NULL path.
FrFlvFileHandle* fr_flvfile_open_reader(const char* path);
// Creates or truncates the file; NULL when it cannot, and for a NULL path.
FrFlvFileHandle* fr_flvfile_open_writer(const char* path);
// NULL is ignored.
void fr_flvfile_close(FrFlvFileHandle* flv);

// The read and write functions return 0, an error number of the FLV decoder or encoder, or
// ERROR_FLV_NOT_OPEN when the handle is not open in their direction. The end of the file is
// ERROR_FILE_END (fr_flvfile_is_eof).

// The 9-byte file header; the PreviousTagSize0 behind it is read and dropped.
int fr_flvfile_read_header(FrFlvFileHandle* flv, char header[9]);
// The outputs are cleared first.
int fr_flvfile_read_tag_header(FrFlvFileHandle* flv, char* type, int32_t* data_size, uint32_t* time);
// The body of the tag whose header was read last; its previous tag size is read and dropped.
int fr_flvfile_read_tag_data(FrFlvFileHandle* flv, char* data, int size);
// The 9 bytes, then a zero PreviousTagSize0.
int fr_flvfile_write_header(FrFlvFileHandle* flv, char header[9]);
// Types 8 and 9 are audio and video tags at time; any other type is a script tag of that type
// at time 0.
int fr_flvfile_write_tag(FrFlvFileHandle* flv, char type, int32_t time, char* data, int size);
// The bytes a tag of data_size body bytes takes in the file, its previous tag size included.
int fr_flvfile_tag_size(int data_size);
// The reading offset from the start of the file; -1 for a handle open for writing.
int64_t fr_flvfile_tell(FrFlvFileHandle* flv);
// Moves the reading offset; does nothing on a handle open for writing.
void fr_flvfile_seek(FrFlvFileHandle* flv, int64_t offset);
bool fr_flvfile_is_eof(int code);

// Tests of FLV tag bodies. The field readers answer -1 where a body does not hold the field.
bool fr_flv_is_avc_sequence_header(char* data, int size);
bool fr_flv_is_keyframe(char* data, int size);
// dts plus the composition time for an AVC frame; dts for other tags and for AVC sequence
// headers. ERROR_FLV_VIDEO_TAG for a video body that is not AVC or too short. pts is cleared
// first.
int fr_flv_video_pts(uint32_t dts, char type, char* data, int size, uint32_t* pts);
bool fr_flv_is_known_tag(char type);
bool fr_flv_is_audio_tag(char type);
bool fr_flv_is_video_tag(char type);
bool fr_flv_is_av_tag(char type);
// 0 for an empty body.
int8_t fr_flv_video_codec(char* data, int size);
int8_t fr_flv_avc_packet_type(char* data, int size);
int8_t fr_flv_video_frame_type(char* data, int size);
int8_t fr_flv_sound_format(char* data, int size);
int8_t fr_flv_sound_rate(char* data, int size);
int8_t fr_flv_sound_size(char* data, int size);
int8_t fr_flv_sound_type(char* data, int size);
int8_t fr_flv_aac_packet_type(char* data, int size);

// Names of FLV codes; "Unknown" for a code without one.
const char* fr_name_tag_type(char type);
const char* fr_name_video_codec(int8_t codec);
const char* fr_name_avc_packet_type(int8_t avc_packet_type);
const char* fr_name_frame_type(int8_t frame_type);
const char* fr_name_sound_format(int8_t sound_format);
const char* fr_name_sound_rate(int8_t sound_rate);
const char* fr_name_sound_size(int8_t sound_size);
const char* fr_name_sound_type(int8_t sound_type);
const char* fr_name_aac_packet_type(int8_t aac_packet_type);

}  // extern "C"
