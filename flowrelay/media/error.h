/*
 * Gives the library one flat set of integer results, so that a function can hand a callee's code
 * up unchanged and callers need only compare with 0. The two predicates pick out small families of
 * codes that a caller may want to treat apart from other failures. They compare with named codes
 * and not with ranges, so a new code joins a family only when it is added there.
 */
#pragma once

// Error numbers of the streaming library; 0 is success. Areas: 1000s system, socket and file;
// 2000s RTMP; 3000s codec and container; 4000s the rest.

constexpr int ERROR_SOCKET_OPEN = 1000;
constexpr int ERROR_SOCKET_RECV = 1007;
constexpr int ERROR_SOCKET_RESERVED = 1008;
constexpr int ERROR_SOCKET_SEND = 1009;
constexpr int ERROR_SOCKET_TIMED_OUT = 1011;
constexpr int ERROR_TCP_CONNECT = 1012;
constexpr int ERROR_PACKET_UNSUPPORTED = 1019;
constexpr int ERROR_PAYLOAD_ALREADY_SET = 1021;
constexpr int ERROR_READ_BUFFER_OVERFLOW = 1022;
// Opening a reader or writer that already holds a file answers this and leaves the held file open.
constexpr int ERROR_FILE_ALREADY_OPEN = 1041;
constexpr int ERROR_FILE_OPEN = 1042;
// The file classes only log this one, because their close() returns nothing.
constexpr int ERROR_FILE_CLOSE = 1043;
constexpr int ERROR_FILE_READ = 1044;
constexpr int ERROR_FILE_WRITE = 1045;
// The file reader returns this without a log line, so that a read loop can take it as its normal
// end.
constexpr int ERROR_FILE_END = 1046;
// The on-demand FLV decoder answers this when the platform refuses a move to an offset inside the
// file.
constexpr int ERROR_FILE_SEEK = 1049;
constexpr int ERROR_FLV_NOT_OPEN = 1050;
constexpr int ERROR_DIR_EXISTS = 1056;
constexpr int ERROR_DIR_CREATE = 1057;
constexpr int ERROR_HOST_UNRESOLVED = 1059;
constexpr int ERROR_HANDSHAKE_NOT_PLAIN = 2000;
constexpr int ERROR_CHUNK_FMT = 2001;
constexpr int ERROR_AMF0_DECODE = 2003;
constexpr int ERROR_AMF0_MARKER = 2004;
constexpr int ERROR_REQUEST_NO_TCURL = 2005;
constexpr int ERROR_CONTROL_DECODE = 2007;
constexpr int ERROR_CONTROL_ENCODE = 2008;
constexpr int ERROR_AMF0_ENCODE = 2009;
constexpr int ERROR_CHUNK_SIZE_TOO_SMALL = 2010;
constexpr int ERROR_COMPLEX_HANDSHAKE_UNAVAILABLE = 2011;
constexpr int ERROR_MESSAGE_LENGTH_CHANGED = 2013;
constexpr int ERROR_HANDSHAKE_PLAIN_REQUIRED = 2016;
constexpr int ERROR_UNKNOWN_REQUEST = 2017;
constexpr int ERROR_DIGEST_HANDSHAKE_UNAVAILABLE = 2018;
constexpr int ERROR_BAD_AGGREGATE = 2024;
constexpr int ERROR_BANDWIDTH_ARGS = 2025;
constexpr int ERROR_CONTROL_A = 2998;
constexpr int ERROR_CONTROL_B = 2999;
constexpr int ERROR_CODEC_DECODE = 3001;
constexpr int ERROR_TS_AAC_FRAME_LENGTH = 3005;
constexpr int ERROR_TS_AVC_SAMPLE_LENGTH = 3006;
constexpr int ERROR_FLV_SIGNATURE = 3036;
constexpr int ERROR_STREAM_NOT_OPEN = 3037;
// The FLV encoder also answers this for a tag body larger than the 24-bit size field can hold.
constexpr int ERROR_STREAM_ATTACH = 3038;
constexpr int ERROR_NO_ANNEXB_START_CODE = 3040;
constexpr int ERROR_RAW_NOT_ANNEXB = 3041;
constexpr int ERROR_FLV_VIDEO_TAG = 3042;
constexpr int ERROR_H264_NO_SPS_PPS_YET = 3043;
constexpr int ERROR_H264_SAME_SPS = 3044;
constexpr int ERROR_H264_SAME_PPS = 3045;
constexpr int ERROR_RAW_NOT_ADTS = 3046;
constexpr int ERROR_RAW_ADTS_SHORT = 3047;
constexpr int ERROR_RAW_AAC_CONFIG = 3048;
// Tells the caller of demux_audio to pass the same body to demux_mp3, so it selects a path and
// need not end the stream.
constexpr int ERROR_CODEC_AUDIO_MP3 = 3049;
constexpr int ERROR_TS_NO_STREAM = 3062;
constexpr int ERROR_TS_CONTEXT_NOT_READY = 3067;
constexpr int ERROR_HTTP_EMPTY_PATTERN = 4000;
constexpr int ERROR_HTTP_DUPLICATE_PATTERN = 4001;
constexpr int ERROR_HTTP_URL_NOT_CANONICAL = 4002;
constexpr int ERROR_AAC_WRITER_NOT_OPEN = 4006;
constexpr int ERROR_AAC_WRITER_DECODE = 4007;
constexpr int ERROR_MP3_WRITER_NOT_OPEN = 4008;
constexpr int ERROR_MP3_WRITER_DECODE = 4009;
constexpr int ERROR_TS_PACKET_HEADER = 4012;
constexpr int ERROR_TS_SYNC_BYTE = 4013;
constexpr int ERROR_TS_ADAPTATION_FIELD = 4014;
constexpr int ERROR_TS_PSI_CRC32 = 4015;
constexpr int ERROR_TS_PSI = 4016;
constexpr int ERROR_TS_PAT = 4017;
constexpr int ERROR_TS_PMT = 4018;
constexpr int ERROR_TS_PES = 4019;
constexpr int ERROR_RAW_SPS_EMPTY = 4022;
constexpr int ERROR_RAW_PPS_EMPTY = 4023;
constexpr int ERROR_UNKNOWN_TAG_TYPE = 4024;
constexpr int ERROR_BITSTREAM_EXHAUSTED = 4027;

// The connection-closed family: receive and send paths return these without a log line.
inline bool fr_is_connection_closed_error(int code) {
  // Other socket codes, such as ERROR_TCP_CONNECT, stay outside the family.
  return code == ERROR_SOCKET_RECV || code == ERROR_SOCKET_RESERVED || code == ERROR_SOCKET_SEND ||
         code == ERROR_SOCKET_TIMED_OUT;
}

inline bool fr_is_control_error(int code) { return code == ERROR_CONTROL_A || code == ERROR_CONTROL_B; }
