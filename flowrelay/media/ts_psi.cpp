/*
 * Reads and writes the two tables that tell a demuxer what a transport stream carries: the PAT,
 * which lists programs with the PID of each one's PMT, and the PMT, which lists a program's
 * elementary streams. The base class handles the section header and the CRC, and calls decode_body
 * or encode_body of the concrete table for what lies between. Both directions register the PIDs
 * they meet with the packet's context, the state shared with other packets. When writing,
 * encoded_size has to run before encode, because it stores the section_length that encode puts on
 * the wire. The two factories at the end build ready-to-write packets.
 */
#include "flowrelay/media/ts_psi.h"

#include "flowrelay/media/coding.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/ts_context.h"

namespace {

// Included in section_length, unlike the three bytes of table_id and length field in front.
constexpr int kCrcSize = 4;
// Bytes of a PAT body before its program entries: two of transport_stream_id, one of version bits
// and two section numbers.
constexpr int kPatFixedBody = 5;
// Bytes of a PMT body before the program info: the same five as in a PAT, then two of PCR PID and
// two of program info length.
constexpr int kPmtFixedBody = 9;

// Computes the CRC over the bytes from start up to the current offset, so it has to be called
// right after the last covered byte is read or written and before the CRC field itself is touched.
int section_crc(FrStream* stream, int start) {
  const char* from = stream->base_ptr() + start;
  return static_cast<int>(fr_crc32_mpeg2(reinterpret_cast<const uint8_t*>(from), stream->offset() - start));
}

// Registers an elementary PID by its stream type; false for a type this stream does not carry.
bool register_elementary_pid(FrTsContext* context, int pid, int stream_type) {
  // The type decides only between video and audio use. A table entry with another type stays in
  // the table's list, but its PID is not registered; the callers here go on regardless of the
  // result.
  switch (stream_type) {
    case FrTsStreamVideoH264:
    case FrTsStreamVideoMpeg4:
      context->register_pid(pid, TS_PID_USE_VIDEO, stream_type);
      return true;
    case FrTsStreamAudioAAC:
    case FrTsStreamAudioAc3:
    case FrTsStreamAudioDts:
    case FrTsStreamAudioMp3:
      context->register_pid(pid, TS_PID_USE_AUDIO, stream_type);
      return true;
    default:
      fr_warn("ts: drop pid=%#x, stream=%#x", pid, stream_type);
      return false;
  }
}

// Fills the header fields that both tables share. The length and the CRC start at zero because
// encoded_size and encode work them out later.
void set_section_header(FrTsPayloadPSI* section, int table_id) {
  section->pointer_field = 0;
  section->table_id = table_id;
  section->section_syntax_indicator = 1;
  section->section_length = 0;
  section->CRC_32 = 0;
}

}  // namespace

// section_reserved starts with both bits set, and encode puts them on the wire as they are held
// here.
FrTsPayloadPSI::FrTsPayloadPSI(FrTsPacket* packet)
    : FrTsPayload(packet), pointer_field(0), table_id(0), section_syntax_indicator(0), zero_bit(0),
      section_reserved(3), section_length(0), CRC_32(0) {}

FrTsPayloadPSI::~FrTsPayloadPSI() = default;

// Reads one whole section from the current position: the optional pointer field, the header, the
// table's body, the CRC and then the stuffing. Any failure returns a non-zero code with the cursor
// left where reading stopped.
int FrTsPayloadPSI::decode(FrStream* stream, FrTsMessage** /*message*/) {
  int ret = ERROR_TS_PSI;

  // The pointer field is there only in a packet that starts a payload unit; reading it elsewhere
  // would shift the section by a byte.
  if (packet->payload_unit_start_indicator) {
    if (!stream->require(1)) {
      fr_error("ts: demux PSI failed. ret=%d", ret);
      return ret;
    }
    pointer_field = stream->read_int8();
  }

  // Taken after the pointer field, because the CRC covers the section from table_id on.
  const int pos = stream->offset();
  if (!stream->require(3)) {
    fr_error("ts: demux PSI failed. ret=%d", ret);
    return ret;
  }
  table_id = static_cast<uint8_t>(stream->read_int8());
  // One 16-bit word holds three flag fields and a 12-bit length. For example, 0xB00D gives syntax
  // indicator 1, zero bit 0, reserved 3 and length 13.
  int v = static_cast<uint16_t>(stream->read_int16_be());
  section_syntax_indicator = static_cast<int8_t>((v >> 15) & 0x01);
  zero_bit = static_cast<int8_t>((v >> 14) & 0x01);
  section_reserved = static_cast<int8_t>((v >> 12) & 0x03);
  section_length = static_cast<uint16_t>(v & 0x0FFF);

  if (section_length == 0) {
    // The rest of the packet is stuffing; left unread, it would be taken for the next packet.
    fr_warn("ts: demux PAT ignore empty section");
    stream->advance(fr_ts_bytes_left(stream));
    return 0;
  }
  // The length includes the CRC, so this one check covers both the body and the four bytes after
  // it.
  if (!stream->require(section_length)) {
    fr_error("ts: demux PAT section failed. ret=%d", ret);
    return ret;
  }
  if ((ret = decode_body(stream)) != 0) return ret;

  // A successful decode_body leaves ret at 0; without this reset, a missing CRC would be returned
  // as success.
  ret = ERROR_TS_PSI;
  if (!stream->require(kCrcSize)) {
    fr_error("ts: demux PSI crc32 failed. ret=%d", ret);
    return ret;
  }
  // Computed before the stored CRC is read, since reading it would move the offset and bring those
  // four bytes into the sum.
  const int crc = section_crc(stream, pos);
  CRC_32 = stream->read_int32_be();
  if (CRC_32 != crc) {
    ret = ERROR_TS_PSI_CRC32;
    fr_error("ts: verify PSI crc32 failed. ret=%d", ret);
    return ret;
  }

  // Other stuffing values are tolerated, and the flag limits the warning to one for each section
  // however many bytes differ.
  bool warned = false;
  while (!stream->empty()) {
    // The byte is signed, so 0xFF arrives as -1 and has to be made unsigned before it is compared.
    int8_t stuffing = stream->read_int8();
    if (!warned && static_cast<uint8_t>(stuffing) != 0xFF) {
      fr_warn("ts: stuff is not 0xff, actual=%#x", static_cast<uint8_t>(stuffing));
      warned = true;
    }
  }
  return 0;
}

// Returns the bytes that encode will write and stores section_length on the way. A PAT with one
// program has a body of 5 + 4 = 9, so section_length becomes 13, and the size is 13 + 3 = 16, or
// 17 with the pointer field.
int FrTsPayloadPSI::encoded_size() {
  section_length = static_cast<uint16_t>(body_size() + kCrcSize);
  int size = section_length + 3;
  if (packet->payload_unit_start_indicator) size += 1;
  return size;
}

// Mirrors decode, but adds no stuffing after the CRC. It relies on the section_length stored by
// encoded_size: programs or streams added after that call would make the header disagree with the
// body.
int FrTsPayloadPSI::encode(FrStream* stream) {
  int ret = ERROR_TS_PSI;

  if (packet->payload_unit_start_indicator) {
    if (!stream->require(1)) {
      fr_error("ts: mux PSI failed. ret=%d", ret);
      return ret;
    }
    stream->write_int8(pointer_field);
  }

  // Start of the range that the CRC covers; the pointer field written above stays outside it.
  const int pos = stream->offset();
  if (!stream->require(3)) {
    fr_error("ts: mux PSI failed. ret=%d", ret);
    return ret;
  }
  stream->write_int8(static_cast<int8_t>(table_id));
  // Packs the flags above the 12-bit length. With syntax indicator 1, zero bit 0, reserved 3 and
  // length 13 the word is 0x8000 + 0x3000 + 0x000D = 0xB00D.
  int v = (section_length & 0x0FFF) | ((section_syntax_indicator << 15) & 0x8000) | ((zero_bit << 14) & 0x4000) |
          ((section_reserved << 12) & 0x3000);
  stream->write_int16_be(static_cast<int16_t>(v));

  // A length still at zero means that encoded_size has not run or that there is nothing to write;
  // then only the three header bytes go out, without body or CRC.
  if (section_length == 0) {
    fr_warn("ts: mux PAT ignore empty section");
    return 0;
  }
  if (!stream->require(section_length)) {
    fr_error("ts: mux PAT section failed. ret=%d", ret);
    return ret;
  }
  if ((ret = encode_body(stream)) != 0) return ret;

  ret = ERROR_TS_PSI;
  if (!stream->require(kCrcSize)) {
    fr_error("ts: mux PSI crc32 failed. ret=%d", ret);
    return ret;
  }
  // Runs over the header and body just written, so it has to come after encode_body; a later
  // change to those bytes would invalidate it.
  CRC_32 = section_crc(stream, pos);
  stream->write_int32_be(CRC_32);
  return 0;
}

// The reserved value 7 sets the three bits above the 13-bit PID.
FrTsPayloadPATProgram::FrTsPayloadPATProgram(int16_t program_number, int16_t program_map_PID)
    : program_number(program_number), reserved(7), program_map_PID(program_map_PID) {}

FrTsPayloadPATProgram::~FrTsPayloadPATProgram() = default;

// Takes one four-byte entry apart: 16 bits of program number, 3 reserved bits and 13 bits of PID.
// For example, 0x0001F001 is program 1 with its PMT on PID 0x1001.
int FrTsPayloadPATProgram::decode(FrStream* stream) {
  int ret = ERROR_TS_PAT;
  if (!stream->require(4)) {
    fr_error("ts: demux PAT failed. ret=%d", ret);
    return ret;
  }
  uint32_t v = static_cast<uint32_t>(stream->read_int32_be());
  program_number = static_cast<int16_t>((v >> 16) & 0xFFFF);
  reserved = static_cast<int8_t>((v >> 13) & 0x07);
  program_map_PID = static_cast<int16_t>(v & 0x1FFF);
  return 0;
}

int FrTsPayloadPATProgram::encoded_size() { return 4; }

int FrTsPayloadPATProgram::encode(FrStream* stream) {
  int ret = ERROR_TS_PAT;
  if (!stream->require(4)) {
    fr_error("ts: mux PAT failed. ret=%d", ret);
    return ret;
  }
  // The masks keep each field within its own bits, so a PID above 0x1FFF is cut rather than
  // spilling into the reserved bits.
  uint32_t v = (static_cast<uint32_t>(static_cast<uint16_t>(program_number)) << 16) |
               ((static_cast<uint32_t>(reserved) << 13) & 0xE000) | (static_cast<uint32_t>(program_map_PID) & 0x1FFF);
  stream->write_int32_be(static_cast<int>(v));
  return 0;
}

FrTsPayloadPAT::FrTsPayloadPAT(FrTsPacket* packet)
    : FrTsPayloadPSI(packet), transport_stream_id(0), reserved(3), version_number(0), current_next_indicator(0),
      section_number(0), last_section_number(0) {}

// The table owns its program entries, whether they were decoded or added by make_pat_packet.
FrTsPayloadPAT::~FrTsPayloadPAT() {
  for (FrTsPayloadPATProgram* program : programs) delete program;
}

int FrTsPayloadPAT::body_size() { return kPatFixedBody + 4 * static_cast<int>(programs.size()); }

// Reads the fixed fields, then as many programs as section_length leaves room for. Each PMT PID is
// registered as its entry is read, so that later packets on that PID can be recognised as PMTs.
int FrTsPayloadPAT::decode_body(FrStream* stream) {
  int ret = ERROR_TS_PAT;
  if (!stream->require(kPatFixedBody)) {
    fr_error("ts: demux PAT failed. ret=%d", ret);
    return ret;
  }
  transport_stream_id = static_cast<uint16_t>(stream->read_int16_be());
  // Two reserved bits, five of version and one of current_next_indicator; 0xC1 is reserved 3,
  // version 0 and indicator 1.
  int v = static_cast<uint8_t>(stream->read_int8());
  reserved = static_cast<int8_t>((v >> 6) & 0x03);
  version_number = static_cast<int8_t>((v >> 1) & 0x1F);
  current_next_indicator = static_cast<int8_t>(v & 0x01);
  section_number = static_cast<uint8_t>(stream->read_int8());
  last_section_number = static_cast<uint8_t>(stream->read_int8());

  // What remains for entries once the CRC and the fixed fields are taken off. A section_length of
  // 13 leaves 13 - 4 - 5 = 4, one program; a length too small gives a negative number and the loop
  // does not run.
  const int program_bytes = section_length - kCrcSize - kPatFixedBody;
  for (int i = 0; i < program_bytes; i += 4) {
    FrTsPayloadPATProgram* program = new FrTsPayloadPATProgram();
    if ((ret = program->decode(stream)) != 0) {
      // The entry is not in the list yet, so the destructor would not free it.
      delete program;
      return ret;
    }
    packet->context->register_pid(program->program_map_PID, TS_PID_USE_PMT);
    programs.push_back(program);
  }

  packet->context->register_pid(packet->PID, TS_PID_USE_PAT);
  packet->context->refresh_audio_only();
  return 0;
}

int FrTsPayloadPAT::encode_body(FrStream* stream) {
  int ret = ERROR_TS_PAT;
  if (!stream->require(kPatFixedBody)) {
    fr_error("ts: mux PAT failed. ret=%d", ret);
    return ret;
  }
  stream->write_int16_be(static_cast<int16_t>(transport_stream_id));
  int v = (current_next_indicator & 0x01) | ((version_number << 1) & 0x3E) | ((section_reserved << 6) & 0xC0);
  stream->write_int8(static_cast<int8_t>(v));
  stream->write_int8(static_cast<int8_t>(section_number));
  stream->write_int8(static_cast<int8_t>(last_section_number));

  // Writing registers the PMT PIDs just as reading does, so a context used for muxing knows the
  // same PIDs as one used for demuxing.
  for (FrTsPayloadPATProgram* program : programs) {
    if ((ret = program->encode(stream)) != 0) return ret;
    packet->context->register_pid(program->program_map_PID, TS_PID_USE_PMT);
  }
  packet->context->register_pid(packet->PID, TS_PID_USE_PAT);
  return 0;
}

// The reserved fields start with all their bits set, and there are no descriptors until decode
// reads some.
FrTsPayloadPMTESInfo::FrTsPayloadPMTESInfo(int stream_type, int16_t elementary_PID)
    : stream_type(stream_type), pid_reserved(7), elementary_PID(elementary_PID), es_info_reserved(0x0F),
      ES_info_length(0), ES_info(nullptr) {}

// ES_info is the entry's own array, which is why the class forbids copying; deleting the null of
// an entry without descriptors does nothing.
FrTsPayloadPMTESInfo::~FrTsPayloadPMTESInfo() { delete[] ES_info; }

int FrTsPayloadPMTESInfo::decode(FrStream* stream) {
  int ret = ERROR_TS_PMT;
  if (!stream->require(5)) {
    fr_error("ts: demux PMT es info failed. ret=%d", ret);
    return ret;
  }
  // Made unsigned because types such as 0x81 would otherwise turn negative and never match the
  // FrTsStream values.
  stream_type = static_cast<uint8_t>(stream->read_int8());
  int v = static_cast<uint16_t>(stream->read_int16_be());
  pid_reserved = static_cast<int8_t>((v >> 13) & 0x07);
  elementary_PID = static_cast<int16_t>(v & 0x1FFF);
  v = static_cast<uint16_t>(stream->read_int16_be());
  es_info_reserved = static_cast<int8_t>((v >> 12) & 0x0F);
  // Masked to 12 bits, so the length is at most 4095 and fits the signed field.
  ES_info_length = static_cast<int16_t>(v & 0x0FFF);
  if (ES_info_length > 0) {
    if (!stream->require(ES_info_length)) {
      fr_error("ts: demux PMT es info data failed. ret=%d", ret);
      return ret;
    }
    fr_ts_read_owned_bytes(stream, &ES_info, ES_info_length);
  }
  return 0;
}

// Five fixed bytes and the descriptors. body_size of the PMT adds these up, so this has to agree
// with what encode writes.
int FrTsPayloadPMTESInfo::encoded_size() { return 5 + ES_info_length; }

int FrTsPayloadPMTESInfo::encode(FrStream* stream) {
  int ret = ERROR_TS_PMT;
  if (!stream->require(5)) {
    fr_error("ts: mux PMT es info failed. ret=%d", ret);
    return ret;
  }
  stream->write_int8(static_cast<int8_t>(stream_type));
  // The PID goes below the three reserved bits: PID 0x100 with reserved 7 becomes 0xE100.
  int v = (elementary_PID & 0x1FFF) | ((pid_reserved << 13) & 0xE000);
  stream->write_int16_be(static_cast<int16_t>(v));
  v = (ES_info_length & 0x0FFF) | ((es_info_reserved << 12) & 0xF000);
  stream->write_int16_be(static_cast<int16_t>(v));
  if (ES_info_length > 0) {
    if (!stream->require(ES_info_length)) {
      fr_error("ts: mux PMT es info data failed. ret=%d", ret);
      return ret;
    }
    stream->write_from(ES_info, ES_info_length);
  }
  return 0;
}

FrTsPayloadPMT::FrTsPayloadPMT(FrTsPacket* packet)
    : FrTsPayloadPSI(packet), program_number(0), version_reserved(3), version_number(0), current_next_indicator(0),
      section_number(0), last_section_number(0), pcr_pid_reserved(7), PCR_PID(0), info_length_reserved(0x0F),
      program_info_length(0), program_info(nullptr) {}

FrTsPayloadPMT::~FrTsPayloadPMT() {
  delete[] program_info;
  for (FrTsPayloadPMTESInfo* info : streams) delete info;
}

// With no program info and two streams without descriptors this is 9 + 5 + 5 = 19, which the base
// class turns into a section_length of 23.
int FrTsPayloadPMT::body_size() {
  int size = kPmtFixedBody + program_info_length;
  for (FrTsPayloadPMTESInfo* info : streams) size += info->encoded_size();
  return size;
}

// Reads the fixed fields and the optional program info, then stream entries of varying size up to
// the end that section_length sets. Streams of a known type are registered with the context as
// they are read.
int FrTsPayloadPMT::decode_body(FrStream* stream) {
  int ret = ERROR_TS_PMT;
  if (!stream->require(kPmtFixedBody)) {
    fr_error("ts: demux PMT failed. ret=%d", ret);
    return ret;
  }
  program_number = static_cast<uint16_t>(stream->read_int16_be());
  int v = static_cast<uint8_t>(stream->read_int8());
  version_reserved = static_cast<int8_t>((v >> 6) & 0x03);
  version_number = static_cast<int8_t>((v >> 1) & 0x1F);
  current_next_indicator = static_cast<int8_t>(v & 0x01);
  section_number = static_cast<uint8_t>(stream->read_int8());
  last_section_number = static_cast<uint8_t>(stream->read_int8());
  v = static_cast<uint16_t>(stream->read_int16_be());
  pcr_pid_reserved = static_cast<int8_t>((v >> 13) & 0x07);
  PCR_PID = static_cast<int16_t>(v & 0x1FFF);
  v = static_cast<uint16_t>(stream->read_int16_be());
  info_length_reserved = static_cast<int8_t>((v >> 12) & 0x0F);
  program_info_length = static_cast<uint16_t>(v & 0x0FFF);

  if (program_info_length > 0) {
    if (!stream->require(program_info_length)) {
      fr_error("ts: demux PMT program info failed. ret=%d", ret);
      return ret;
    }
    fr_ts_read_owned_bytes(stream, &program_info, program_info_length);
  }

  // End of the stream entries, which has to be computed here, after the program info has been
  // consumed. With a section_length of 23 and no program info it lies 23 - 4 - 9 = 10 bytes ahead,
  // room for two plain entries.
  const int end = stream->offset() + section_length - kCrcSize - kPmtFixedBody - program_info_length;
  while (stream->offset() < end) {
    FrTsPayloadPMTESInfo* info = new FrTsPayloadPMTESInfo(0, 0);
    // Added before it is decoded, so that the destructor frees the entry even when decode fails.
    streams.push_back(info);
    if ((ret = info->decode(stream)) != 0) return ret;
    register_elementary_pid(packet->context, info->elementary_PID, info->stream_type);
  }

  packet->context->register_pid(packet->PID, TS_PID_USE_PMT);
  return 0;
}

int FrTsPayloadPMT::encode_body(FrStream* stream) {
  int ret = ERROR_TS_PMT;
  if (!stream->require(kPmtFixedBody)) {
    fr_error("ts: mux PMT failed. ret=%d", ret);
    return ret;
  }
  stream->write_int16_be(static_cast<int16_t>(program_number));
  // Reserved bits on top, then the version, then the indicator: 3, 0 and 1 give 0xC1.
  int v = (current_next_indicator & 0x01) | ((version_reserved << 6) & 0xC0) | ((version_number << 1) & 0xFE);
  stream->write_int8(static_cast<int8_t>(v));
  stream->write_int8(static_cast<int8_t>(section_number));
  stream->write_int8(static_cast<int8_t>(last_section_number));
  v = (PCR_PID & 0x1FFF) | ((pcr_pid_reserved << 13) & 0xE000);
  stream->write_int16_be(static_cast<int16_t>(v));
  v = (program_info_length & 0x0FFF) | ((info_length_reserved << 12) & 0xF000);
  stream->write_int16_be(static_cast<int16_t>(v));

  if (program_info_length > 0) {
    if (!stream->require(program_info_length)) {
      fr_error("ts: mux PMT program info failed. ret=%d", ret);
      return ret;
    }
    stream->write_from(program_info, program_info_length);
  }
  // The entries go out in list order and are registered by the same rule as on reading.
  for (FrTsPayloadPMTESInfo* info : streams) {
    if ((ret = info->encode(stream)) != 0) return ret;
    register_elementary_pid(packet->context, info->elementary_PID, info->stream_type);
  }
  packet->context->register_pid(packet->PID, TS_PID_USE_PMT);
  return 0;
}

// Builds a PAT packet that announces one program. The section length is not set yet, so the caller
// has to take encoded_size before encoding.
FrTsPacket* FrTsPacket::make_pat_packet(FrTsContext* context, int16_t program_number, int16_t pmt_pid) {
  FrTsPacket* pkt = make_packet(context, TS_PID_PAT, 1, 0);

  FrTsPayloadPAT* pat = new FrTsPayloadPAT(pkt);
  pkt->payload = pat;
  set_section_header(pat, TS_TABLE_ID_PAT);
  pat->transport_stream_id = 1;
  pat->version_number = 0;
  pat->current_next_indicator = 1;
  pat->section_number = 0;
  pat->last_section_number = 0;
  pat->programs.push_back(new FrTsPayloadPATProgram(program_number, pmt_pid));
  return pkt;
}

// Builds a PMT packet with at most one audio and one video stream. H.264 is the one video type
// listed, AAC and MP3 are the audio types; given H.264 and another audio type, the table holds the
// video alone.
FrTsPacket* FrTsPacket::make_pmt_packet(FrTsContext* context, int16_t program_number, int16_t pmt_pid,
                                        int16_t video_pid, int video_stream_type, int16_t audio_pid,
                                        int audio_stream_type) {
  int vs = video_stream_type;
  int as = audio_stream_type;
  // At least one stream has to be listable, as otherwise the table would be empty and PCR_PID
  // would stay 0.
  fr_assert(vs == FrTsStreamVideoH264 || as == FrTsStreamAudioAAC || as == FrTsStreamAudioMp3);

  FrTsPacket* pkt = make_packet(context, pmt_pid, 1, 0);

  FrTsPayloadPMT* pmt = new FrTsPayloadPMT(pkt);
  pkt->payload = pmt;
  set_section_header(pmt, TS_TABLE_ID_PMT);
  pmt->program_number = static_cast<uint16_t>(program_number);
  pmt->version_number = 0;
  pmt->current_next_indicator = 1;
  pmt->section_number = 0;
  pmt->last_section_number = 0;
  pmt->program_info_length = 0;

  // Audio is listed first and takes the PCR for now, which is what remains in an audio-only
  // program.
  if (as == FrTsStreamAudioAAC || as == FrTsStreamAudioMp3) {
    pmt->PCR_PID = audio_pid;
    pmt->streams.push_back(new FrTsPayloadPMTESInfo(as, audio_pid));
  }
  // With video present the PCR goes with the video.
  if (vs == FrTsStreamVideoH264) {
    // Overwrites the audio's choice, so this step has to stay after the audio one.
    pmt->PCR_PID = video_pid;
    pmt->streams.push_back(new FrTsPayloadPMTESInfo(vs, video_pid));
  }
  return pkt;
}
