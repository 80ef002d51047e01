/*
 * Reads and writes single MPEG-TS packets of up to 188 bytes: the 4-byte header, the optional
 * adaptation field and the payload. When reading, the header decides whether an adaptation field
 * and a payload follow, and the PID, looked up in the shared context, selects the PAT, PMT or PES
 * parser; the payload of an unknown PID is skipped. When writing, a packet is made, given its
 * payload and stuffing, measured and then encoded. Measuring is not optional there: encoded_size()
 * also stores the adaptation-field lengths that encode() writes, so it has to run after the last
 * change to the field.
 */
#include "flowrelay/media/ts_packet.h"

#include <algorithm>

#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/ts_context.h"
#include "flowrelay/media/ts_pes.h"
#include "flowrelay/media/ts_psi.h"

namespace {

// Room of a packet after the adaptation-field length byte when a payload follows.
constexpr int kMaxAdaptationFieldLengthWithPayload = 182;
// Length of an adaptation field that fills the packet.
constexpr int kAdaptationFieldLengthAlone = 183;

// The halves go through unsigned types of their own width first; a set top bit in the low half
// would otherwise sign-extend and overwrite the high half in the OR.
uint64_t read_uint48(FrStream* stream) {
  uint64_t high = static_cast<uint32_t>(stream->read_int32_be());
  uint64_t low = static_cast<uint16_t>(stream->read_int16_be());
  return high << 16 | low;
}

// Counterpart of read_uint48(): bits 47 to 16 go out first, then bits 15 to 0. Anything above bit
// 47 is dropped.
void write_uint48(FrStream* stream, uint64_t value) {
  stream->write_int32_be(static_cast<int>(static_cast<uint32_t>(value >> 16)));
  stream->write_int16_be(static_cast<int16_t>(static_cast<uint16_t>(value)));
}

// The 48-bit clock-reference layout: base (33 bits), reserved (6), extension (9).
uint64_t clock_reference(int64_t base, int8_t reserved, int16_t extension) {
  // The base is not masked here; write_uint48() cuts the result at 48 bits, which makes a base
  // beyond 33 bits wrap around. Base 1 with all reserved bits set and extension 0 gives 0x8000 |
  // 0x7E00 = 0xFE00.
  return (static_cast<uint64_t>(base) << 15) | ((static_cast<uint64_t>(reserved) << 9) & 0x7E00) |
         (static_cast<uint64_t>(extension) & 0x1FF);
}

// Checks the field length against the packet's adaptation_field_control, so the header must be set
// first. A 188-byte packet has 183 bytes left after its 4-byte header and the length byte: control
// 3 must leave at least one of them to the payload, hence 182 at most, while control 2 has no
// payload and must fill all 183. Other control values are not checked. The muxing flag changes
// only the log text.
int check_length(FrTsAdaptationField* af, bool muxing) {
  int ret = ERROR_TS_ADAPTATION_FIELD;
  int control = af->packet->adaptation_field_control;
  int length = af->adaptation_field_length;
  if (control == 3 && length > kMaxAdaptationFieldLengthWithPayload) {
    if (muxing) {
      fr_error("ts: mux af length failed, must in [0, 182], actual=%d. ret=%d", length, ret);
    } else {
      fr_error("ts: demux af length failed, must in [0, 182], actual=%d. ret=%d", length, ret);
    }
    return ret;
  }
  if (control == 2 && length != kAdaptationFieldLengthAlone) {
    if (muxing) {
      fr_error("ts: mux af length failed, must be 183, actual=%d. ret=%d", length, ret);
    } else {
      fr_error("ts: demux af length failed, must be 183, actual=%d. ret=%d", length, ret);
    }
    return ret;
  }
  return 0;
}

}  // namespace

// Replaces the buffer in *field with the next size bytes of the stream. *field must be null or
// come from new[], and the caller must have checked that the stream still holds size bytes.
void fr_ts_read_owned_bytes(FrStream* stream, char** field, int size) {
  delete[] *field;
  *field = new char[size];
  stream->read_into(*field, size);
}

// The context is borrowed, while the adaptation field and the payload belong to the packet once
// they are set.
FrTsPacket::FrTsPacket(FrTsContext* context)
    : sync_byte(0), transport_error_indicator(0), payload_unit_start_indicator(0), transport_priority(0),
      PID(0), transport_scrambling_control(0), adaptation_field_control(0), continuity_counter(0),
      adaptation_field(nullptr), payload(nullptr), context(context) {}

FrTsPacket::~FrTsPacket() {
  delete adaptation_field;
  delete payload;
}

// Reads one packet from the cursor on, through a window over at most 188 bytes. Fewer than 4 bytes
// cannot hold a header and are refused without moving the cursor; a packet cut short after its
// header still gets a window, of the bytes that are left.
int FrTsPacket::decode(FrStream* stream, FrTsMessage** message) {
  int ret = ERROR_TS_PACKET_HEADER;
  int left = fr_ts_bytes_left(stream);
  if (left < 4) {
    fr_error("ts: demux header failed. ret=%d", ret);
    return ret;
  }

  // The packet's own bytes only: whatever follows in the caller's stream is out of reach, and a
  // payload that rewinds to read the packet again rewinds to the packet's start.
  FrStream packet_stream;
  if ((ret = packet_stream.attach(stream->base_ptr() + stream->offset(), std::min(left, TS_PACKET_SIZE))) != 0) {
    return ret;
  }
  ret = decode_packet(&packet_stream, message);
  // The caller's cursor follows whatever the packet consumed, on failure too: a wrong sync byte
  // moves it by one byte, not by a whole packet.
  stream->advance(packet_stream.offset());
  return ret;
}

// Parses in wire order, because each step depends on the one before: the control bits tell which
// parts follow, and the size of the adaptation field tells where the payload begins.
int FrTsPacket::decode_packet(FrStream* stream, FrTsMessage** message) {
  int ret = 0;
  int start = stream->offset();

  sync_byte = stream->read_int8();
  if (sync_byte != TS_SYNC_BYTE) {
    ret = ERROR_TS_SYNC_BYTE;
    fr_error("ts: sync_bytes must be 0x47, actual=%#x. ret=%d", static_cast<uint8_t>(sync_byte), ret);
    return ret;
  }

  // The 16 bits hold three flags and the 13-bit PID: 0x4100 is a unit start on PID 0x100.
  int pidv = static_cast<uint16_t>(stream->read_int16_be());
  transport_error_indicator = static_cast<int8_t>((pidv >> 15) & 0x01);
  payload_unit_start_indicator = static_cast<int8_t>((pidv >> 14) & 0x01);
  transport_priority = static_cast<int8_t>((pidv >> 13) & 0x01);
  PID = pidv & 0x1FFF;

  // Two scrambling bits, two control bits and the 4-bit counter: 0x37 means not scrambled,
  // adaptation field plus payload, counter 7.
  int ccv = static_cast<uint8_t>(stream->read_int8());
  transport_scrambling_control = (ccv >> 6) & 0x03;
  adaptation_field_control = (ccv >> 4) & 0x03;
  continuity_counter = static_cast<uint8_t>(ccv & 0x0F);

  if (adaptation_field_control == 2 || adaptation_field_control == 3) {
    // A packet object that decodes again drops its earlier field first. The new field reads the
    // control bits back through its packet pointer, so they must already be stored at this point.
    delete adaptation_field;
    adaptation_field = new FrTsAdaptationField(this);
    if ((ret = adaptation_field->decode(stream)) != 0) {
      fr_error("ts: demux af faield. ret=%d", ret);
      return ret;
    }
  }

  // Bytes of a full packet not yet consumed. With an adaptation field of length 7, 4 + 1 + 7 = 12
  // bytes are gone and 176 remain.
  int payload_room = TS_PACKET_SIZE - (stream->offset() - start);
  if (adaptation_field_control == 1 || adaptation_field_control == 3) {
    delete payload;
    payload = nullptr;
    // The PAT has a fixed PID and is recognized without any table. Every other PID needs a channel
    // in the context, so media packets that arrive before their PID is registered are passed over.
    if (PID == TS_PID_PAT) {
      payload = new FrTsPayloadPAT(this);
    } else {
      FrTsChannel* channel = context->channel_of(PID);
      if (channel != nullptr && channel->pid_use == TS_PID_USE_PMT) {
        payload = new FrTsPayloadPMT(this);
      } else if (channel != nullptr &&
                 (channel->pid_use == TS_PID_USE_VIDEO || channel->pid_use == TS_PID_USE_AUDIO)) {
        payload = new FrTsPayloadPES(this);
      } else {
        // An unknown PID is no error: its bytes are skipped, payload stays null and the packet
        // decodes successfully. The smaller of the two counts keeps the cursor inside a window
        // shorter than 188 bytes.
        stream->advance(std::min(payload_room, fr_ts_bytes_left(stream)));
      }
    }
    if (payload != nullptr && (ret = payload->decode(stream, message)) != 0) {
      fr_error("ts: demux payload failed. ret=%d", ret);
      return ret;
    }
  }
  return ret;
}

// Sums the header and the parts that are present. The call on the adaptation field also updates
// its stored lengths, so run this again after add_stuffing() and before encode().
int FrTsPacket::encoded_size() {
  int size = 4;
  if (adaptation_field != nullptr) size += adaptation_field->encoded_size();
  if (payload != nullptr) size += payload->encoded_size();
  return size;
}

// Writes the header, then the parts, each of which checks its own room; the 4 bytes required here
// cover the header alone. Which parts go out depends on the pointers, not on
// adaptation_field_control, so the two must agree or a reader would misplace the payload. After a
// failure the bytes already written remain in the stream.
int FrTsPacket::encode(FrStream* stream) {
  int ret = 0;
  if (!stream->require(4)) {
    ret = ERROR_TS_PACKET_HEADER;
    fr_error("ts: mux header failed. ret=%d", ret);
    return ret;
  }

  stream->write_int8(sync_byte);
  // Each field is masked to its own bits, so a value that is too wide cannot spill into its
  // neighbours.
  int pidv = (PID & 0x1FFF) | ((transport_priority << 13) & 0x2000) |
             ((payload_unit_start_indicator << 14) & 0x4000) | ((transport_error_indicator << 15) & 0x8000);
  stream->write_int16_be(static_cast<int16_t>(pidv));
  // Only the low 4 bits of the counter are used, so a caller may keep counting past 15: 16 goes
  // out as 0.
  int ccv = (continuity_counter & 0x0F) | ((transport_scrambling_control << 6) & 0xC0) |
            ((adaptation_field_control << 4) & 0x30);
  stream->write_int8(static_cast<int8_t>(ccv));

  if (adaptation_field != nullptr && (ret = adaptation_field->encode(stream)) != 0) {
    fr_error("ts: mux af faield. ret=%d", ret);
    return ret;
  }
  if (payload != nullptr && (ret = payload->encode(stream)) != 0) {
    fr_error("ts: mux payload failed. ret=%d", ret);
    return ret;
  }
  return ret;
}

// Returns a packet marked as payload only (control 1), which the caller owns. The payload is still
// null and has to be set before encoding; an adaptation field that is attached directly, rather
// than by add_stuffing(), needs the control value changed as well.
FrTsPacket* FrTsPacket::make_packet(FrTsContext* context, int16_t pid, int8_t payload_unit_start_indicator,
                                    uint8_t continuity_counter) {
  FrTsPacket* pkt = new FrTsPacket(context);
  pkt->sync_byte = TS_SYNC_BYTE;
  pkt->transport_error_indicator = 0;
  pkt->payload_unit_start_indicator = payload_unit_start_indicator;
  pkt->transport_priority = 0;
  pkt->PID = pid;
  pkt->transport_scrambling_control = 0;
  pkt->adaptation_field_control = 1;
  pkt->continuity_counter = continuity_counter;
  return pkt;
}

// Grows the packet by count bytes, for a payload too short to fill it. If a packet without an
// adaptation field measures 150 bytes, a count of 38 creates a field with 36 stuffing bytes plus
// its length and flags bytes, which makes 188. The clamp keeps the stuffing from going negative,
// which encode() would refuse; a new field takes two bytes at the least.
void FrTsPacket::add_stuffing(int count) {
  if (adaptation_field == nullptr) {
    adaptation_field = new FrTsAdaptationField(this);
    // The new field's length and flags bytes take their share of the count.
    count = std::max(0, count - 2);
  }
  // This sets the stuffing and does not add to it, so a second call replaces the first. An
  // existing field already counts its length and flags bytes and takes the whole count as
  // stuffing.
  adaptation_field->stuffing_count = count;
  // The header must announce the field, or a reader would take its bytes for payload.
  if (adaptation_field_control == 1) adaptation_field_control = 3;
}

// The reserved bits start as ones, and encoding a PCR or an extension writes them out that way.
// The length stays 0 until decode() or encoded_size() sets it. The packet pointer is a borrowed
// back reference.
FrTsAdaptationField::FrTsAdaptationField(FrTsPacket* packet)
    : adaptation_field_length(0), discontinuity_indicator(0), random_access_indicator(0),
      elementary_stream_priority_indicator(0), PCR_flag(0), OPCR_flag(0), splicing_point_flag(0),
      transport_private_data_flag(0), adaptation_field_extension_flag(0), program_clock_reference_base(0),
      pcr_reserved(0x3F), program_clock_reference_extension(0), original_program_clock_reference_base(0),
      opcr_reserved(0x3F), original_program_clock_reference_extension(0), splice_countdown(0),
      transport_private_data_length(0), private_data(nullptr), adaptation_field_extension_length(0),
      ltw_flag(0), piecewise_rate_flag(0), seamless_splice_flag(0), extension_reserved(0x1F),
      ltw_valid_flag(0), ltw_offset(0), piecewise_rate(0), splice_type(0), DTS_next_AU_32_30(0),
      marker_bit_0(0), DTS_next_AU_29_15(0), marker_bit_1(0), DTS_next_AU_14_0(0), marker_bit_2(0),
      extension_stuffing_count(0), stuffing_count(0), packet(packet) {}

// The private data is released with delete[], so code that fills it for writing must allocate it
// with new[].
FrTsAdaptationField::~FrTsAdaptationField() { delete[] private_data; }

// Reads the length, the flags and then each flagged part in its fixed order, checking the room
// before every part. What remains of the announced length is stuffing.
int FrTsAdaptationField::decode(FrStream* stream) {
  int ret = ERROR_TS_ADAPTATION_FIELD;
  if (!stream->require(2)) {
    fr_error("ts: demux af failed. ret=%d", ret);
    return ret;
  }
  adaptation_field_length = static_cast<uint8_t>(stream->read_int8());
  if ((ret = check_length(this, false)) != 0) {
    return ret;
  }
  // Length 0 is a valid field made of the length byte alone, with no flags byte after it. ret is 0
  // here from the check above.
  if (adaptation_field_length == 0) return ret;

  // The check above left ret at 0; it is set back to the error so that the early returns below
  // report a failure.
  ret = ERROR_TS_ADAPTATION_FIELD;
  // The announced length excludes its own byte, so counting starts at the flags.
  int pos_af = stream->offset();
  int flags = static_cast<uint8_t>(stream->read_int8());
  discontinuity_indicator = static_cast<int8_t>((flags >> 7) & 0x01);
  random_access_indicator = static_cast<int8_t>((flags >> 6) & 0x01);
  elementary_stream_priority_indicator = static_cast<int8_t>((flags >> 5) & 0x01);
  PCR_flag = static_cast<int8_t>((flags >> 4) & 0x01);
  OPCR_flag = static_cast<int8_t>((flags >> 3) & 0x01);
  splicing_point_flag = static_cast<int8_t>((flags >> 2) & 0x01);
  transport_private_data_flag = static_cast<int8_t>((flags >> 1) & 0x01);
  adaptation_field_extension_flag = static_cast<int8_t>(flags & 0x01);

  if (PCR_flag) {
    if (!stream->require(6)) {
      fr_error("ts: demux af PCR_flag failed. ret=%d", ret);
      return ret;
    }
    uint64_t v = read_uint48(stream);
    // From the low end: 9 bits of extension, 6 reserved bits, then the 33-bit base.
    program_clock_reference_extension = static_cast<int16_t>(v & 0x1FF);
    pcr_reserved = static_cast<int8_t>((v >> 9) & 0x3F);
    program_clock_reference_base = static_cast<int64_t>((v >> 15) & 0x1FFFFFFFFULL);
  }
  if (OPCR_flag) {
    if (!stream->require(6)) {
      fr_error("ts: demux af OPCR_flag failed. ret=%d", ret);
      return ret;
    }
    uint64_t v = read_uint48(stream);
    original_program_clock_reference_extension = static_cast<int16_t>(v & 0x1FF);
    opcr_reserved = static_cast<int8_t>((v >> 9) & 0x3F);
    original_program_clock_reference_base = static_cast<int64_t>((v >> 15) & 0x1FFFFFFFFULL);
  }
  if (splicing_point_flag) {
    if (!stream->require(1)) {
      fr_error("ts: demux af splicing_point_flag failed. ret=%d", ret);
      return ret;
    }
    splice_countdown = stream->read_int8();
  }
  if (transport_private_data_flag) {
    if (!stream->require(1)) {
      fr_error("ts: demux af transport_private_data_flag failed. ret=%d", ret);
      return ret;
    }
    // An unsigned length: read as signed, 200 would become -56 and pass for no data.
    transport_private_data_length = static_cast<uint8_t>(stream->read_int8());
    if (transport_private_data_length > 0) {
      if (!stream->require(transport_private_data_length)) {
        fr_error("ts: demux af transport_private_data_flag failed. ret=%d", ret);
        return ret;
      }
      fr_ts_read_owned_bytes(stream, &private_data, transport_private_data_length);
    }
  }
  if (adaptation_field_extension_flag) {
    if (!stream->require(2)) {
      fr_error("ts: demux af adaptation_field_extension_flag failed. ret=%d", ret);
      return ret;
    }
    adaptation_field_extension_length = static_cast<uint8_t>(stream->read_int8());
    // The extension length counts the bytes after the length byte.
    int pos_extension = stream->offset();
    int ext_flags = static_cast<uint8_t>(stream->read_int8());
    ltw_flag = static_cast<int8_t>((ext_flags >> 7) & 0x01);
    piecewise_rate_flag = static_cast<int8_t>((ext_flags >> 6) & 0x01);
    seamless_splice_flag = static_cast<int8_t>((ext_flags >> 5) & 0x01);
    extension_reserved = static_cast<int8_t>(ext_flags & 0x1F);
    if (ltw_flag) {
      if (!stream->require(2)) {
        fr_error("ts: demux af ltw_flag failed. ret=%d", ret);
        return ret;
      }
      int v = static_cast<uint16_t>(stream->read_int16_be());
      ltw_valid_flag = static_cast<int8_t>((v >> 15) & 0x01);
      ltw_offset = static_cast<int16_t>(v & 0x7FFF);
    }
    if (piecewise_rate_flag) {
      if (!stream->require(3)) {
        fr_error("ts: demux af piecewise_rate_flag failed. ret=%d", ret);
        return ret;
      }
      // The rate takes the low 22 bits; the top two of the 24 are dropped.
      piecewise_rate = stream->read_int24_be() & 0x3FFFFF;
    }
    if (seamless_splice_flag) {
      if (!stream->require(5)) {
        fr_error("ts: demux af seamless_splice_flag failed. ret=%d", ret);
        return ret;
      }
      // A 33-bit timestamp in pieces of 3, 15 and 15 bits, each followed by a marker bit. The
      // pieces are stored as read, and the marker bits are not checked.
      int b = static_cast<uint8_t>(stream->read_int8());
      splice_type = static_cast<int8_t>((b >> 4) & 0x0F);
      DTS_next_AU_32_30 = static_cast<int8_t>((b >> 1) & 0x07);
      marker_bit_0 = static_cast<int8_t>(b & 0x01);
      int w = static_cast<uint16_t>(stream->read_int16_be());
      DTS_next_AU_29_15 = static_cast<int16_t>((w >> 1) & 0x7FFF);
      marker_bit_1 = static_cast<int8_t>(w & 0x01);
      w = static_cast<uint16_t>(stream->read_int16_be());
      DTS_next_AU_14_0 = static_cast<int16_t>((w >> 1) & 0x7FFF);
      marker_bit_2 = static_cast<int8_t>(w & 0x01);
    }
    // What the extension announces beyond the parts read is its own stuffing. Length 12 with only
    // the ltw part leaves 12 - (1 + 2) = 9 bytes. Length 0 gives -1, since the flags byte has been
    // read by then, and is refused.
    extension_stuffing_count = adaptation_field_extension_length - (stream->offset() - pos_extension);
    if (extension_stuffing_count < 0 || !stream->require(extension_stuffing_count)) {
      fr_error("ts: demux af adaptation_field_extension_flag failed. ret=%d", ret);
      return ret;
    }
    stream->advance(extension_stuffing_count);
  }

  // Flagged parts that run past the announced length would move the cursor back.
  stuffing_count = adaptation_field_length - (stream->offset() - pos_af);
  // For a length of 50 with only a PCR, 1 + 6 bytes have been read and 43 are stuffing. Their
  // values are skipped unchecked.
  if (stuffing_count < 0 || !stream->require(stuffing_count)) {
    fr_error("ts: demux af stuffing failed, length=%d, stuffing=%d. ret=%d", adaptation_field_length,
             stuffing_count, ret);
    return ret;
  }
  stream->advance(stuffing_count);
  return 0;
}

// Measures the field and, as a side effect, stores adaptation_field_length and the extension
// length, both of which encode() writes as they stand. Change flags or stuffing first, then call
// this.
int FrTsAdaptationField::encoded_size() {
  // The length byte and the flags byte. A measured field therefore has a length of at least 1.
  int size = 2;
  if (PCR_flag) size += 6;
  if (OPCR_flag) size += 6;
  if (splicing_point_flag) size += 1;
  if (transport_private_data_flag) size += 1 + transport_private_data_length;
  if (adaptation_field_extension_flag) {
    // Starts at 1 for the extension's flags byte. Its length byte does not count itself and is
    // added to the total separately below.
    int extension = 1;
    if (ltw_flag) extension += 2;
    if (piecewise_rate_flag) extension += 3;
    if (seamless_splice_flag) extension += 5;
    extension += extension_stuffing_count;
    adaptation_field_extension_length = static_cast<uint8_t>(extension);
    size += 1 + extension;
  }
  size += stuffing_count;
  // Excludes the length byte itself: a field with only a PCR measures 2 + 6 = 8 bytes and stores
  // 7.
  adaptation_field_length = static_cast<uint8_t>(size - 1);
  return size;
}

// Writes the parts in the order decode() reads them. The lengths are taken as stored, not
// recomputed, so encoded_size() must have run since the last change.
int FrTsAdaptationField::encode(FrStream* stream) {
  int ret = ERROR_TS_ADAPTATION_FIELD;
  if (!stream->require(2)) {
    fr_error("ts: mux af failed. ret=%d", ret);
    return ret;
  }
  stream->write_int8(static_cast<int8_t>(adaptation_field_length));
  // The length byte is already in the stream when this check refuses it, so the output of a failed
  // call must be discarded.
  if ((ret = check_length(this, true)) != 0) {
    return ret;
  }
  // Reached when the field was never measured or was decoded with length 0: the length byte is
  // then the whole field and no flags are written.
  if (adaptation_field_length == 0) return ret;

  ret = ERROR_TS_ADAPTATION_FIELD;
  int flags = ((discontinuity_indicator << 7) & 0x80) | ((random_access_indicator << 6) & 0x40) |
              ((elementary_stream_priority_indicator << 5) & 0x20) | ((PCR_flag << 4) & 0x10) |
              ((OPCR_flag << 3) & 0x08) | ((splicing_point_flag << 2) & 0x04) |
              ((transport_private_data_flag << 1) & 0x02) | (adaptation_field_extension_flag & 0x01);
  stream->write_int8(static_cast<int8_t>(flags));

  if (PCR_flag) {
    if (!stream->require(6)) {
      fr_error("ts: mux af PCR_flag failed. ret=%d", ret);
      return ret;
    }
    write_uint48(stream, clock_reference(program_clock_reference_base, pcr_reserved, program_clock_reference_extension));
  }
  if (OPCR_flag) {
    if (!stream->require(6)) {
      fr_error("ts: mux af OPCR_flag failed. ret=%d", ret);
      return ret;
    }
    fr_warn("ts: mux af ignore OPCR");
    stream->advance(6);
  }
  if (splicing_point_flag) {
    if (!stream->require(1)) {
      fr_error("ts: mux af splicing_point_flag failed. ret=%d", ret);
      return ret;
    }
    stream->write_int8(splice_countdown);
  }
  if (transport_private_data_flag) {
    if (!stream->require(1)) {
      fr_error("ts: mux af transport_private_data_flag failed. ret=%d", ret);
      return ret;
    }
    stream->write_int8(static_cast<int8_t>(transport_private_data_length));
    if (transport_private_data_length > 0) {
      if (!stream->require(transport_private_data_length)) {
        fr_error("ts: mux af transport_private_data_flag failed. ret=%d", ret);
        return ret;
      }
      // private_data must hold at least transport_private_data_length bytes.
      stream->write_from(private_data, transport_private_data_length);
    }
  }
  if (adaptation_field_extension_flag) {
    if (!stream->require(2)) {
      fr_error("ts: mux af adaptation_field_extension_flag failed. ret=%d", ret);
      return ret;
    }
    stream->write_int8(static_cast<int8_t>(adaptation_field_extension_length));
    int ext_flags = (extension_reserved & 0x1F) | ((ltw_flag << 7) & 0x80) | ((piecewise_rate_flag << 6) & 0x40) |
                    ((seamless_splice_flag << 5) & 0x20);
    stream->write_int8(static_cast<int8_t>(ext_flags));
    if (ltw_flag) {
      if (!stream->require(2)) {
        fr_error("ts: mux af ltw_flag failed. ret=%d", ret);
        return ret;
      }
      fr_warn("ts: mux af ignore ltw");
      stream->advance(2);
    }
    if (piecewise_rate_flag) {
      if (!stream->require(3)) {
        fr_error("ts: mux af piecewise_rate_flag failed. ret=%d", ret);
        return ret;
      }
      fr_warn("ts: mux af ignore piecewise_rate");
      stream->advance(3);
    }
    if (seamless_splice_flag) {
      if (!stream->require(5)) {
        fr_error("ts: mux af seamless_splice_flag failed. ret=%d", ret);
        return ret;
      }
      fr_warn("ts: mux af ignore seamless_splice");
      stream->advance(5);
    }
    if (extension_stuffing_count != 0) {
      if (extension_stuffing_count < 0 || !stream->require(extension_stuffing_count)) {
        fr_error("ts: mux af adaptation_field_extension_flag failed. ret=%d", ret);
        return ret;
      }
      stream->advance(extension_stuffing_count);
    }
  }
  if (stuffing_count != 0) {
    if (stuffing_count < 0 || !stream->require(stuffing_count)) {
      fr_error("ts: mux af stuffing failed, length=%d, stuffing=%d. ret=%d", adaptation_field_length,
               stuffing_count, ret);
      return ret;
    }
    // The cursor moves on without writing, so the stuffing bytes keep whatever the buffer held
    // before. Their value is up to whoever prepared the buffer.
    stream->advance(stuffing_count);
  }
  return 0;
}

// The packet owns its payload and deletes it; the pointer back to the packet is borrowed and must
// not be freed from here.
FrTsPayload::FrTsPayload(FrTsPacket* packet) : packet(packet) {}

FrTsPayload::~FrTsPayload() = default;
