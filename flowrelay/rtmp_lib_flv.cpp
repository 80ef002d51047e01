/*
 * Reads and writes FLV files tag by tag, and picks apart the first bytes of tag bodies. A handle
 * pairs a file with a decoder or an encoder, and each file operation first checks that the file of
 * its direction is open. Reading has a fixed order: the file header once, then a tag header and
 * its body in turn, each step leaving the offset where the next one starts. The body functions
 * keep no state: they extract small codes from the bytes, and the name functions turn those codes
 * into text, with -1 falling through to "Unknown".
 */
#include "flowrelay/rtmp_lib_flv.h"

#include <new>

#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/file.h"
#include "flowrelay/media/flv.h"
#include "flowrelay/media/stream.h"

// Both directions live in one type, and which file is open tells them apart. The encoder and
// decoder are given the addresses of their neighbours here, so a handle has to stay where it was
// allocated. They are declared after the files and so are destroyed before them.
class FrFlvFileHandle {
 public:
  FrFileReader reader;
  FrFileWriter writer;
  FrFlvEncoder encoder;
  FrFlvDecoder decoder;
};

namespace {

constexpr char kTagAudio = 8;
constexpr char kTagVideo = 9;
constexpr char kTagScript = 18;
// The length an AVC body needs to hold its composition time: one byte of frame type and codec, one
// of packet type, three of time.
constexpr int kAvcCompositionTimeEnd = 5;

// The cast matters where char is signed: 0xAF would be -81 and shift to -6, while as an unsigned
// byte it gives 10. The body must hold at least one byte.
uint8_t first_byte(const char* data) { return static_cast<uint8_t>(data[0]); }

int8_t high_nibble(const char* data) { return static_cast<int8_t>(first_byte(data) >> 4); }

}  // namespace

extern "C" {

FrFlvFileHandle* fr_flvfile_open_reader(const char* path) {
  if (path == nullptr) return nullptr;
  FrFlvFileHandle* flv = new (std::nothrow) FrFlvFileHandle();
  if (flv == nullptr) return nullptr;
  // The decoder is attached only once the file is open. If either step fails, the half-built
  // handle is deleted here, so the caller has nothing to release.
  if (flv->reader.open_read(path) != 0 || flv->decoder.attach_reader(&flv->reader) != 0) {
    delete flv;
    return nullptr;
  }
  return flv;
}

FrFlvFileHandle* fr_flvfile_open_writer(const char* path) {
  if (path == nullptr) return nullptr;
  FrFlvFileHandle* flv = new (std::nothrow) FrFlvFileHandle();
  if (flv == nullptr) return nullptr;
  if (flv->writer.open_truncate(path) != 0 || flv->encoder.attach_writer(&flv->writer) != 0) {
    delete flv;
    return nullptr;
  }
  return flv;
}

// There is no separate flush or close step; what has to happen to the file happens in the
// destructors of the members.
void fr_flvfile_close(FrFlvFileHandle* flv) { delete flv; }

int fr_flvfile_read_header(FrFlvFileHandle* flv, char header[9]) {
  if (!flv->reader.is_open()) return ERROR_FLV_NOT_OPEN;
  int ret = 0;
  if ((ret = flv->decoder.read_file_header(header)) != 0) return ret;
  // With these four bytes consumed the offset is 13, the start of the first tag. Left unread, they
  // would be taken for the beginning of its header.
  char previous_tag_size[4];
  return flv->decoder.read_previous_tag_size(previous_tag_size);
}

int fr_flvfile_read_tag_header(FrFlvFileHandle* flv, char* type, int32_t* data_size, uint32_t* time) {
  *type = 0;
  *data_size = 0;
  *time = 0;
  if (!flv->reader.is_open()) return ERROR_FLV_NOT_OPEN;
  // The decoder fills locals of its own types, and they are copied out only on success, so after a
  // failure type and data_size still read 0.
  int8_t tag_type = 0;
  int tag_size = 0;
  int ret = 0;
  if ((ret = flv->decoder.read_tag_header(&tag_type, &tag_size, time)) != 0) return ret;
  *type = static_cast<char>(tag_type);
  *data_size = tag_size;
  return ret;
}

// The size has to be the data_size of the header just read. With any other value, the four bytes
// read after the body are not the previous tag size, and later reads are out of step.
int fr_flvfile_read_tag_data(FrFlvFileHandle* flv, char* data, int size) {
  if (!flv->reader.is_open()) return ERROR_FLV_NOT_OPEN;
  int ret = 0;
  if ((ret = flv->decoder.read_tag_body(data, size)) != 0) return ret;
  char previous_tag_size[4];
  return flv->decoder.read_previous_tag_size(previous_tag_size);
}

int fr_flvfile_write_header(FrFlvFileHandle* flv, char header[9]) {
  if (!flv->writer.is_open()) return ERROR_FLV_NOT_OPEN;
  return flv->encoder.write_file_header(header);
}

int fr_flvfile_write_tag(FrFlvFileHandle* flv, char type, int32_t time, char* data, int size) {
  if (!flv->writer.is_open()) return ERROR_FLV_NOT_OPEN;
  if (type == kTagAudio) return flv->encoder.write_audio_tag(time, data, size);
  if (type == kTagVideo) return flv->encoder.write_video_tag(time, data, size);
  return flv->encoder.write_script_tag(static_cast<int8_t>(type), data, size);
}

// Includes the 11-byte tag header and the 4 bytes behind the body, so 100 body bytes take 115.
int fr_flvfile_tag_size(int data_size) { return fr_flv_tag_disk_size(data_size); }

int64_t fr_flvfile_tell(FrFlvFileHandle* flv) {
  if (!flv->reader.is_open()) return -1;
  return flv->reader.position();
}

// The next read takes the bytes at offset as a tag header, so a useful offset is one that
// fr_flvfile_tell gave between a body and the following header.
void fr_flvfile_seek(FrFlvFileHandle* flv, int64_t offset) {
  if (!flv->reader.is_open()) return;
  flv->reader.seek_to(offset);
}

bool fr_flvfile_is_eof(int code) { return code == ERROR_FILE_END; }

bool fr_flv_is_avc_sequence_header(char* data, int size) { return FrFlvCodec::body_is_avc_sequence_header(data, size); }

bool fr_flv_is_keyframe(char* data, int size) { return FrFlvCodec::body_is_keyframe(data, size); }

int fr_flv_video_pts(uint32_t dts, char type, char* data, int size, uint32_t* pts) {
  *pts = 0;
  if (type != kTagVideo) {
    *pts = dts;
    return 0;
  }
  if (!FrFlvCodec::body_is_avc(data, size)) return ERROR_FLV_VIDEO_TAG;
  // Tested before the length, because a sequence header carries no frame and its composition time
  // is not used.
  if (FrFlvCodec::body_is_avc_sequence_header(data, size)) {
    *pts = dts;
    return 0;
  }
  if (size < kAvcCompositionTimeEnd) return ERROR_FLV_VIDEO_TAG;
  FrStream stream;
  stream.attach(data, size);
  // Steps over the frame type and codec byte and the packet type. For the body 17 01 00 00 50
  // (hex) at dts 1000, the next three bytes give 80 and pts becomes 1080. The sum is unsigned and
  // wraps: dts 4294967290 plus 10 gives 4.
  stream.advance(2);
  *pts = dts + static_cast<uint32_t>(stream.read_int24_be());
  return 0;
}

bool fr_flv_is_known_tag(char type) { return type == kTagAudio || type == kTagVideo || type == kTagScript; }

bool fr_flv_is_audio_tag(char type) { return type == kTagAudio; }

bool fr_flv_is_video_tag(char type) { return type == kTagVideo; }

bool fr_flv_is_av_tag(char type) { return type == kTagAudio || type == kTagVideo; }

// The low four bits, so 0x17 gives 7. It works for bodies of other codecs too, unlike the two AVC
// readers below.
int8_t fr_flv_video_codec(char* data, int size) {
  if (size < 1) return 0;
  return static_cast<int8_t>(first_byte(data) & 0x0F);
}

int8_t fr_flv_avc_packet_type(char* data, int size) {
  if (!FrFlvCodec::body_is_avc(data, size) || size < 2) return -1;
  // Compared as unsigned, so that a byte such as 0x80 counts as 128 and is refused; as a signed
  // char it would be -128 and pass the test.
  const uint8_t avc_packet_type = static_cast<uint8_t>(data[1]);
  return avc_packet_type <= 2 ? static_cast<int8_t>(avc_packet_type) : -1;
}

// Answers for AVC bodies only: 0x27 gives 2, while a keyframe of another codec gives -1.
int8_t fr_flv_video_frame_type(char* data, int size) {
  if (!FrFlvCodec::body_is_avc(data, size)) return -1;
  const int8_t frame_type = high_nibble(data);
  return frame_type >= 1 && frame_type <= 5 ? frame_type : -1;
}

// The four sound readers share the first byte. 0xAF is 1010 11 1 1 in bits: format 10, rate 3,
// size 1, type 1, or AAC, 44KHz, 16bit, Stereo by the name functions.
int8_t fr_flv_sound_format(char* data, int size) {
  if (size < 1) return -1;
  const int8_t sound_format = high_nibble(data);
  return sound_format == 12 || sound_format == 13 ? -1 : sound_format;
}

int8_t fr_flv_sound_rate(char* data, int size) {
  if (size < 1) return -1;
  return static_cast<int8_t>((first_byte(data) >> 2) & 0x03);
}

int8_t fr_flv_sound_size(char* data, int size) {
  if (size < 1) return -1;
  return static_cast<int8_t>((first_byte(data) >> 1) & 0x01);
}

int8_t fr_flv_sound_type(char* data, int size) {
  if (size < 1) return -1;
  return static_cast<int8_t>(first_byte(data) & 0x01);
}

// Only AAC has a packet type in its second byte; in other formats that byte is already sound data,
// hence the format test first.
int8_t fr_flv_aac_packet_type(char* data, int size) {
  if (!FrFlvCodec::body_is_aac(data, size) || size < 2) return -1;
  const uint8_t aac_packet_type = static_cast<uint8_t>(data[1]);
  return aac_packet_type <= 1 ? static_cast<int8_t>(aac_packet_type) : -1;
}

// This and the other name functions return string literals, which the caller must not release and
// may keep.
const char* fr_name_tag_type(char type) {
  switch (type) {
    case kTagAudio: return "Audio";
    case kTagVideo: return "Video";
    case kTagScript: return "Data";
    default: return "Unknown";
  }
}

const char* fr_name_video_codec(int8_t codec) {
  switch (codec) {
    case 2: return "H.263";
    case 3: return "Screen";
    case 4: return "VP6";
    case 5: return "VP6Alpha";
    case 6: return "Screen2";
    case 7: return "H.264";
    default: return "Unknown";
  }
}

const char* fr_name_avc_packet_type(int8_t avc_packet_type) {
  switch (avc_packet_type) {
    case 0: return "SH";
    case 1: return "Nalu";
    case 2: return "SpsPpsEnd";
    default: return "Unknown";
  }
}

const char* fr_name_frame_type(int8_t frame_type) {
  switch (frame_type) {
    case 1: return "I";
    case 2: return "P/B";
    case 3: return "DI";
    case 4: return "GI";
    case 5: return "VI";
    default: return "Unknown";
  }
}

const char* fr_name_sound_format(int8_t sound_format) {
  switch (sound_format) {
    case 0: return "LinearPCM";
    case 1: return "ADPCM";
    case 2: return "MP3";
    case 3: return "LinearPCMLe";
    case 4: return "NellymoserKHz16";
    case 5: return "NellymoserKHz8";
    case 6: return "Nellymoser";
    case 7: return "G711APCM";
    case 8: return "G711MuPCM";
    case 9: return "Reserved";
    case 10: return "AAC";
    case 11: return "Speex";
    case 14: return "MP3KHz8";
    case 15: return "DeviceSpecific";
    default: return "Unknown";
  }
}

const char* fr_name_sound_rate(int8_t sound_rate) {
  switch (sound_rate) {
    case 0: return "5.5KHz";
    case 1: return "11KHz";
    case 2: return "22KHz";
    case 3: return "44KHz";
    default: return "Unknown";
  }
}

const char* fr_name_sound_size(int8_t sound_size) {
  switch (sound_size) {
    case 0: return "8bit";
    case 1: return "16bit";
    default: return "Unknown";
  }
}

const char* fr_name_sound_type(int8_t sound_type) {
  switch (sound_type) {
    case 0: return "Mono";
    case 1: return "Stereo";
    default: return "Unknown";
  }
}

const char* fr_name_aac_packet_type(int8_t aac_packet_type) {
  switch (aac_packet_type) {
    case 0: return "SH";
    case 1: return "Raw";
    default: return "Unknown";
  }
}

}  // extern "C"
