#pragma once

#include <cstdint>

struct FrAdtsFrameInfo;
class Context;

// The sending side of the client library over a connection of rtmp_context.h: media and data
// messages whose FLV tag body the caller built (lent or owned), writers that build the bodies
// from ADTS AAC and Annex-B H.264 themselves, and probes. Each returns 0 or an error number
// unless it says otherwise, and runs on the thread that owns the connection.
extern "C" {

// Forgets the caller's buffer that a lent send left in the client's reusable messages, so that
// closing the connection cannot release it; the connection stays usable. NULL, or a handle
// without client, is ignored.
void fr_conn_detach_send_buffers(Context* rtmp);
// 1 when the server has sent something not yet read (or closed), in the socket or already in
// the chunk reader's buffer; 0 after ms (below 1000), -1 on failure or without handle or socket.
int fr_conn_wait_readable(Context* rtmp, int ms);

// Sends type 8 or 9 from the caller's buffer in place; it stays the caller's, referenced by the
// client until the next lent send of that type or fr_conn_detach_send_buffers.
int fr_conn_send_av_packet(Context* rtmp, char type, int timestamp, char* data, int size);
// Sends type 8, 9 or 18 and releases data, an array allocated with new[], on every path.
int fr_conn_send_owned_packet(Context* rtmp, char type, int timestamp, char* data, int size);
// Type 18 whose body begins with the name "onMetaData" or "@setDataFrame".
bool fr_packet_is_metadata(char type, char* data, int size);

// Sound format 10 takes ADTS data, one frame or several, all stamped timestamp, the
// AudioSpecificConfig going out once per connection before the first frame; other formats go
// out as one tag whose first byte is made of the four sound fields.
int fr_conn_send_audio_frame(Context* context, char sound_format, char sound_rate, char sound_size, char sound_type,
                             char* data, int size, uint32_t timestamp);
int fr_conn_send_adts_stream(Context* rtmp, char sound_format, char sound_rate, char sound_size, char sound_type,
                             char* data, int size, uint32_t timestamp);
int fr_conn_send_adts_frame(Context* rtmp, FrAdtsFrameInfo* info, char* frame, int frame_size, uint32_t timestamp);
int fr_conn_send_audio_tag(Context* rtmp, char* frame, int frame_size, FrAdtsFrameInfo* info, uint32_t timestamp);

bool fr_buffer_is_adts(char* data, int size);
// The 13-bit frame length of the ADTS header at data, or -1.
int fr_buffer_adts_length(char* data, int size);
// start_code_size, when given, gets the zeros and the 01 of the start code.
bool fr_buffer_has_annexb_prefix(char* data, int size, int* start_code_size);

// Every NAL unit of Annex-B data. Repeated parameter sets (3044, 3045) and pictures before any
// sequence header (3043) do not end the walk; the last of them is the result.
int fr_conn_send_h264_frames(Context* rtmp, char* frames, int frames_size, uint32_t dts, uint32_t pts);
// One NAL unit without its start code: parameter sets are kept until the next picture, which
// sends the sequence header first when they changed.
int fr_conn_send_h264_nal(Context* rtmp, char* frame, int frame_size, uint32_t dts, uint32_t pts);
int fr_conn_send_h264_config(Context* rtmp, uint32_t dts, uint32_t pts);
int fr_conn_send_h264_picture(Context* rtmp, char* frame, int frame_size, uint32_t dts, uint32_t pts);
int fr_conn_send_h264_picture_fwd(Context* rtmp, char* frame, int frame_size, uint32_t dts, uint32_t pts);
int fr_conn_send_h264_config_fwd(Context* rtmp, uint32_t dts, uint32_t pts);

bool fr_is_error_no_sps_pps(int code);
bool fr_is_error_same_sps(int code);
bool fr_is_error_same_pps(int code);

// Reads one message as fr_conn_read_command_name does, and for an "onStatus" whose information
// object has a text "level", copies that level into level_out (128 bytes, cut to 127 and
// terminated); level_out is left as it was for every other message. 0 once a message was read
// whole, whether or not it decoded; the receive's error otherwise, which may leave the reader
// inside a message.
int fr_conn_read_command_status(Context* rtmp, char* name_out, char* level_out);

}  // extern "C"
