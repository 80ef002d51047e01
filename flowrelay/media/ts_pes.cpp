/*
 * Parses the PES header at the start of a transport packet, gathers the stream bytes of successive
 * packets into one message, and in the other direction writes such headers and builds the packets
 * that carry them. A payload object lives only as long as its packet, so the half-built message is
 * kept in the channel of the packet's PID and decode() picks it up again on the next call. A
 * finished message goes to the caller and the channel's pointer is cleared. For writing,
 * encoded_size() has to run before encode(), because it stores the header length that encode()
 * puts on the wire.
 */
#include "flowrelay/media/ts_pes.h"

#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/ts_context.h"

namespace {

// Differs from the other ids with a short header in that decode() skips its bytes instead of
// adding them to the message.
constexpr int kPaddingStream = 0xBE;
// Largest value of the 16-bit length field. Anything longer is sent with length 0, which leaves
// the end of the message to the next unit start.
constexpr int kMaxPesPacketLength = 0xFFFF;
// Timestamps further apart than a second are worth a warning.
constexpr int64_t kSyncWarnDistance = 90000;

// Stream ids whose PES header ends after the packet length (ISO/IEC 13818-1, table 2-21).
bool has_short_header(int stream_id) {
  switch (stream_id) {
    case 0xBC:  // program stream map
    case 0xBE:  // padding stream
    case 0xBF:  // private stream 2
    case 0xF0:  // ECM
    case 0xF1:  // EMM
    case 0xF2:  // DSM-CC
    case 0xF8:  // ITU-T H.222.1 type E
    case 0xFF:  // program stream directory
      return true;
    default:
      return false;
  }
}

// Reads the packet again from its first byte, as the start of the next message.
void rewind_to_packet(FrStream* stream) { stream->advance(-stream->offset()); }

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Default marker_bits of 2 puts the fixed bits 10 at the top of the first flag byte (0x80), and
// extension_reserved of 7 sets the three reserved bits. The three pointers start null because the
// destructor deletes them even when their parts were not read.
FrTsPayloadPES::FrTsPayloadPES(FrTsPacket* packet)
    : FrTsPayload(packet), packet_start_code_prefix(0), stream_id(0), PES_packet_length(0), marker_bits(2),
      PES_scrambling_control(0), PES_priority(0), data_alignment_indicator(0), copyright(0), original_or_copy(0),
      PTS_DTS_flags(0), ESCR_flag(0), ES_rate_flag(0), DSM_trick_mode_flag(0), additional_copy_info_flag(0),
      PES_CRC_flag(0), PES_extension_flag(0), PES_header_data_length(0), PTS(0), DTS(0), ESCR_base(0),
      ESCR_extension(0), ES_rate(0), trick_mode_control(0), trick_mode_value(0), additional_copy_info(0),
      previous_PES_packet_CRC(0), PES_private_data_flag(0), pack_header_field_flag(0),
      program_packet_sequence_counter_flag(0), P_STD_buffer_flag(0), extension_reserved(7),
      PES_extension_flag_2(0), PES_private_data(nullptr), pack_field_length(0), pack_field(nullptr),
      program_packet_sequence_counter(0), MPEG1_MPEG2_identifier(0), original_stuff_length(0),
      P_STD_buffer_scale(0), P_STD_buffer_size(0), PES_extension_field_length(0), PES_extension_field(nullptr),
      stuffing_count(0), bytes_taken(0), filler_count(0) {}

FrTsPayloadPES::~FrTsPayloadPES() {
  delete[] PES_private_data;
  delete[] pack_field;
  delete[] PES_extension_field;
}

// Returns 0 both when a message is complete and when more packets are needed; only *message_out
// tells the two apart. It also returns 0 after rewinding, when the packet has not been consumed
// and must be decoded again. On an error return the message stays in the channel.
int FrTsPayloadPES::decode(FrStream* stream, FrTsMessage** message_out) {
  int ret = ERROR_TS_PES;

  FrTsChannel* channel = packet->context->channel_of(packet->PID);
  if (channel == nullptr) {
    fr_error("ts: demux PES no channel for pid=%#x. ret=%d", packet->PID, ret);
    return ret;
  }
  // The channel owns the message until it is complete, which is how bytes of earlier packets
  // survive the deletion of those packets.
  FrTsMessage* message = channel->message;
  if (message == nullptr) {
    message = new FrTsMessage(channel, packet);
    channel->message = message;
  }

  // Taken once, before any bytes are added, because the checks at the end of the method still need
  // to know whether this packet opened the message.
  const bool fresh = message->is_empty();
  const int8_t unit_start = packet->payload_unit_start_indicator;
  // Only a packet with the unit start set carries a PES header, so a reader that joins in the
  // middle of a message has nothing to attach these bytes to.
  if (fresh && !unit_start) {
    fr_error("ts: PES fresh packet length=%d, us=%d, cc=%d. ret=%d", message->PES_packet_length, unit_start,
             packet->continuity_counter, ret);
    return ret;
  }

  // A message with a known length was cut short by the start of another. The partial one is
  // dropped and the packet rewound; with the channel's pointer cleared, the second pass creates a
  // new message and reads this packet as its first.
  if (!fresh && message->PES_packet_length > 0 && !message->is_complete(unit_start) && unit_start) {
    fr_error("ts: PES packet length=%d, payload=%d, us=%d, cc=%d. ret=%d", message->PES_packet_length,
             message->payload->byte_count(), unit_start, packet->continuity_counter, ret);
    rewind_to_packet(stream);
    delete message;
    channel->message = nullptr;
    return 0;
  }

  if (!fresh) {
    const uint8_t last = message->continuity_counter;
    const uint8_t counter = packet->continuity_counter;
    // Only a repeat of the previous counter is a duplicate; any other counter but the next one is
    // a loss, also across the wrap from 15 to 0.
    if (counter == last) {
      fr_warn("ts: drop PES %dB for duplicated cc=%#x", fr_ts_bytes_left(stream), last);
      // Moves to the end of the packet so that the repeated bytes are not added twice. The message
      // and its stored counter stay as they were.
      stream->advance(fr_ts_bytes_left(stream));
      return 0;
    }
    // The mask makes the 4-bit counter wrap: after 15 the expected value is (15 + 1) & 0x0F = 0.
    // After a loss the message is dropped and the packet rewound; read again, it opens a new
    // message if its unit start is set and otherwise fails the fresh-message check above.
    if (((last + 1) & 0x0F) != counter) {
      fr_error("ts: continuity must be continous, msg=%#x, packet=%#x. ret=%d", last, counter, ret);
      rewind_to_packet(stream);
      delete message;
      channel->message = nullptr;
      return 0;
    }
  }
  // Stored only after the comparison with the previous counter, which it overwrites.
  message->continuity_counter = packet->continuity_counter;

  // This is where a message without a length ends: the unit start of this packet belongs to the
  // following message. The finished one is handed over before any of this packet's bytes are read,
  // and the rewind lets the next pass decode them into a new message.
  if (!fresh && message->is_complete(unit_start)) {
    *message_out = message;
    channel->message = nullptr;
    rewind_to_packet(stream);
    return 0;
  }

  if (!unit_start) {
    if ((ret = message->take_bytes(stream, &bytes_taken)) != 0) return ret;
  } else {
    if (!stream->require(6)) {
      fr_error("ts: demux PSE failed. ret=%d", ret);
      return ret;
    }
    // The casts here and below drop sign extension. Without them stream id 0xE0 would become -32
    // and a length of 0xFFFF would become -1.
    packet_start_code_prefix = stream->read_int24_be() & 0xFFFFFF;
    stream_id = static_cast<uint8_t>(stream->read_int8());
    PES_packet_length = static_cast<uint16_t>(stream->read_int16_be());
    // The packet length counts from this position, just after its own field.
    const int pos_fixed_end = stream->offset();
    if (packet_start_code_prefix != 0x01) {
      fr_error("ts: demux PES start code failed, expect=0x01, actual=%#x. ret=%d", packet_start_code_prefix, ret);
      return ret;
    }
    message->stream_id = stream_id;

    if (!has_short_header(stream_id)) {
      if (!stream->require(3)) {
        fr_error("ts: demux PES flags failed. ret=%d", ret);
        return ret;
      }
      int b = static_cast<uint8_t>(stream->read_int8());
      marker_bits = static_cast<int8_t>((b >> 6) & 0x03);
      PES_scrambling_control = static_cast<int8_t>((b >> 4) & 0x03);
      PES_priority = static_cast<int8_t>((b >> 3) & 0x01);
      data_alignment_indicator = static_cast<int8_t>((b >> 2) & 0x01);
      copyright = static_cast<int8_t>((b >> 1) & 0x01);
      original_or_copy = static_cast<int8_t>(b & 0x01);
      b = static_cast<uint8_t>(stream->read_int8());
      PTS_DTS_flags = static_cast<int8_t>((b >> 6) & 0x03);
      ESCR_flag = static_cast<int8_t>((b >> 5) & 0x01);
      ES_rate_flag = static_cast<int8_t>((b >> 4) & 0x01);
      DSM_trick_mode_flag = static_cast<int8_t>((b >> 3) & 0x01);
      additional_copy_info_flag = static_cast<int8_t>((b >> 2) & 0x01);
      PES_CRC_flag = static_cast<int8_t>((b >> 1) & 0x01);
      PES_extension_flag = static_cast<int8_t>(b & 0x01);
      PES_header_data_length = static_cast<uint8_t>(stream->read_int8());
      // The header data length counts from here; the stuffing is worked out from this position.
      const int pos_header = stream->offset();

      // One check covers the fixed-size optional parts, so the reads below need none of their own.
      // Of the extension it covers only the flag byte, since the size of the rest is unknown until
      // that byte is read.
      if (!stream->require(flagged_parts_size())) {
        fr_error("ts: demux PES payload failed. ret=%d", ret);
        return ret;
      }

      // A lone PTS means both times are equal, so DTS is copied from it. A flag value of 1 matches
      // neither branch: no timestamp is read and the message's times are not set.
      if (PTS_DTS_flags == 0x2) {
        if ((ret = decode_timestamp(stream, &PTS)) != 0) return ret;
        DTS = PTS;
        message->dts = message->pts = PTS;
      }
      if (PTS_DTS_flags == 0x3) {
        if ((ret = decode_timestamp(stream, &PTS)) != 0) return ret;
        if ((ret = decode_timestamp(stream, &DTS)) != 0) return ret;
        if (distance(DTS, PTS) > kSyncWarnDistance) {
          fr_warn("ts: sync dts=%lld, pts=%lld", static_cast<long long>(DTS), static_cast<long long>(PTS));
        }
        message->dts = DTS;
        message->pts = PTS;
      }
      // The timestamp calls leave ret at 0. Without this reset the failed room checks below would
      // log an error yet return success.
      ret = ERROR_TS_PES;
      if (ESCR_flag) {
        stream->advance(6);
        ESCR_base = 0;
        ESCR_extension = 0;
        fr_warn("ts: demux PES, ignore the escr.");
      }
      // The 22-bit rate sits between two marker bits: the shift drops the lower one and the mask
      // the upper one. For example, 0x800003 gives 1.
      if (ES_rate_flag) ES_rate = (stream->read_int24_be() >> 1) & 0x3FFFFF;
      if (DSM_trick_mode_flag) {
        int v = static_cast<uint8_t>(stream->read_int8());
        trick_mode_control = static_cast<int8_t>((v >> 5) & 0x03);
        trick_mode_value = static_cast<int8_t>(v & 0x1F);
      }
      if (additional_copy_info_flag) additional_copy_info = static_cast<int8_t>(stream->read_int8() & 0x7F);
      if (PES_CRC_flag) previous_PES_packet_CRC = stream->read_int16_be();
      if (PES_extension_flag) {
        int v = static_cast<uint8_t>(stream->read_int8());
        PES_private_data_flag = static_cast<int8_t>((v >> 7) & 0x01);
        pack_header_field_flag = static_cast<int8_t>((v >> 6) & 0x01);
        program_packet_sequence_counter_flag = static_cast<int8_t>((v >> 5) & 0x01);
        P_STD_buffer_flag = static_cast<int8_t>((v >> 4) & 0x01);
        extension_reserved = static_cast<int8_t>((v >> 1) & 0x07);
        PES_extension_flag_2 = static_cast<int8_t>(v & 0x01);

        // The parts still to come after the pack header, for its own room check.
        int after_pack = 0;
        if (program_packet_sequence_counter_flag) after_pack += 2;
        if (P_STD_buffer_flag) after_pack += 2;
        if (PES_extension_flag_2) after_pack += 1;
        // Counts just the length byte of the pack header and of the extension field, whose
        // contents get their own checks once their lengths are known. With every part present this
        // is 5 + 16 + 1 = 22 bytes.
        int ext_required = after_pack;
        if (PES_private_data_flag) ext_required += 16;
        if (pack_header_field_flag) ext_required += 1;
        if (!stream->require(ext_required)) {
          fr_error("ts: demux PSE ext payload failed. ret=%d", ret);
          return ret;
        }

        if (PES_private_data_flag) {
          fr_ts_read_owned_bytes(stream, &PES_private_data, 16);
        }
        if (pack_header_field_flag) {
          pack_field_length = static_cast<uint8_t>(stream->read_int8());
          if (pack_field_length > 0) {
            // Also asks for the parts behind the pack header, because the earlier check did not
            // count its contents. A 20-byte pack header followed by all three later parts needs 20
            // + 5 = 25 bytes.
            if (!stream->require(pack_field_length + after_pack)) {
              fr_error("ts: demux PSE ext pack failed. ret=%d", ret);
              return ret;
            }
            fr_ts_read_owned_bytes(stream, &pack_field, pack_field_length);
          }
        }
        if (program_packet_sequence_counter_flag) {
          program_packet_sequence_counter = static_cast<int8_t>(stream->read_int8() & 0x7F);
          int b2 = static_cast<uint8_t>(stream->read_int8());
          MPEG1_MPEG2_identifier = static_cast<int8_t>((b2 >> 6) & 0x01);
          original_stuff_length = static_cast<int8_t>(b2 & 0x3F);
        }
        if (P_STD_buffer_flag) {
          int w = static_cast<uint16_t>(stream->read_int16_be());
          P_STD_buffer_scale = static_cast<int8_t>((w >> 13) & 0x01);
          P_STD_buffer_size = static_cast<int16_t>(w & 0x1FFF);
        }
        if (PES_extension_flag_2) {
          PES_extension_field_length = static_cast<uint8_t>(stream->read_int8() & 0x7F);
          if (PES_extension_field_length > 0) {
            if (!stream->require(PES_extension_field_length)) {
              fr_error("ts: demux PSE ext field failed. ret=%d", ret);
              return ret;
            }
            fr_ts_read_owned_bytes(stream, &PES_extension_field, PES_extension_field_length);
          }
        }
      }

      // Whatever the header length covers beyond the parts just read is stuffing. A header length
      // of 10 with only a PTS of 5 bytes leaves 5 bytes to skip; a result of zero or less moves
      // nothing.
      stuffing_count = PES_header_data_length - (stream->offset() - pos_header);
      if (stuffing_count > 0) {
        if (!stream->require(stuffing_count)) {
          fr_error("ts: demux PSE stuffings failed. ret=%d", ret);
          return ret;
        }
        stream->advance(stuffing_count);
      }

      // Decoded as it is written: the bytes of the stream, without the header after the field.
      if (PES_packet_length > 0) {
        // Turns the wire length into a count of stream bytes. A wire length of 1008 with 3 flag
        // bytes and a 5-byte PTS leaves 1008 - 8 = 1000.
        int remaining = PES_packet_length - (stream->offset() - pos_fixed_end);
        PES_packet_length = static_cast<uint16_t>(remaining > 0 ? remaining : 0);
        message->PES_packet_length = PES_packet_length;
      }
      if ((ret = message->take_bytes(stream, &bytes_taken)) != 0) return ret;
    } else if (stream_id != kPaddingStream) {
      if ((ret = message->take_bytes(stream, &bytes_taken)) != 0) return ret;
    } else {
      filler_count = fr_ts_bytes_left(stream);
      stream->advance(filler_count);
    }
  }

  // The first packet of a message without a length stops here. The completion test below is given
  // this packet's own unit start, which for such a message marks the end of the previous one.
  if (fresh && message->PES_packet_length == 0) return 0;
  // A message with a length is delivered with the packet that brings its last bytes, without
  // waiting for the next unit start.
  if (message->is_complete(unit_start)) {
    *message_out = message;
    channel->message = nullptr;
  }
  return 0;
}

int FrTsPayloadPES::encoded_size() {
  if (has_short_header(stream_id)) {
    PES_header_data_length = 0;
    return 0;
  }

  // Nine bytes are the start code, stream id, packet length, two flag bytes and header length.
  // With only a PTS the result is 9 + 5 = 14 and the stored header length is 5. That length is a
  // single byte, so optional parts and stuffing together have to stay within 255. After a change
  // of stuffing_count this must run again before encode().
  int size = 9 + flagged_parts_size();
  if (PES_extension_flag) size += extension_parts_size();
  // The header's length covers its stuffing, or a reader would take the stuffing for stream bytes.
  size += stuffing_count;
  PES_header_data_length = static_cast<uint8_t>(size - 9);
  return size;
}

// Writes the header only. Of the optional parts just the timestamps and the extension's flag byte
// are written; the others are stepped over, keeping the bytes the caller filled in, so that
// positions still match the sizes given by encoded_size().
int FrTsPayloadPES::encode(FrStream* stream) {
  int ret = ERROR_TS_PES;
  if (!stream->require(6)) {
    fr_error("ts: mux PSE failed. ret=%d", ret);
    return ret;
  }
  stream->write_int24_be(packet_start_code_prefix);
  stream->write_int8(static_cast<int8_t>(stream_id));

  int written_length = 0;
  // Reverses the subtraction in decode(): the wire length also counts the three flag bytes and the
  // header data. 1000 stream bytes with a PTS are written as 1008, while 65530 would give 65538,
  // which does not fit in 16 bits, so 0 is written.
  if (PES_packet_length > 0) {
    written_length = PES_packet_length + 3 + PES_header_data_length;
    if (written_length > kMaxPesPacketLength) written_length = 0;
  }
  stream->write_int16_be(static_cast<int16_t>(written_length));

  packet_start_code_prefix &= 0xFFFFFF;
  if (packet_start_code_prefix != 0x01) {
    fr_error("ts: mux PSE start code failed, expect=0x01, actual=%#x. ret=%d", packet_start_code_prefix, ret);
    return ret;
  }

  if (!stream->require(3)) {
    fr_error("ts: mux PSE flags failed. ret=%d", ret);
    return ret;
  }
  int b = ((marker_bits << 6) & 0xC0) | ((PES_scrambling_control << 4) & 0x30) | ((PES_priority << 3) & 0x08) |
          ((data_alignment_indicator << 2) & 0x04) | ((copyright << 1) & 0x02) | (original_or_copy & 0x01);
  stream->write_int8(static_cast<int8_t>(b));
  b = ((PTS_DTS_flags << 6) & 0xC0) | ((ESCR_flag << 5) & 0x20) | ((ES_rate_flag << 4) & 0x10) |
      ((DSM_trick_mode_flag << 3) & 0x08) | ((additional_copy_info_flag << 2) & 0x04) | ((PES_CRC_flag << 1) & 0x02) |
      (PES_extension_flag & 0x01);
  stream->write_int8(static_cast<int8_t>(b));
  stream->write_int8(static_cast<int8_t>(PES_header_data_length));

  if (!stream->require(flagged_parts_size())) {
    fr_error("ts: mux PSE payload failed. ret=%d", ret);
    return ret;
  }

  // The prefix tells a reader which timestamp follows: 2 for a PTS alone, 3 for a PTS with a DTS
  // behind it, 1 for that DTS.
  if (PTS_DTS_flags == 0x2) {
    if ((ret = encode_timestamp(stream, 0x02, PTS)) != 0) return ret;
  }
  if (PTS_DTS_flags == 0x3) {
    if ((ret = encode_timestamp(stream, 0x03, PTS)) != 0) return ret;
    if ((ret = encode_timestamp(stream, 0x01, DTS)) != 0) return ret;
    if (distance(DTS, PTS) > kSyncWarnDistance) {
      fr_warn("ts: sync dts=%lld, pts=%lld", static_cast<long long>(DTS), static_cast<long long>(PTS));
    }
  }
  // Needed for the same reason as in decode(): ret is 0 after a timestamp was written.
  ret = ERROR_TS_PES;
  if (ESCR_flag) {
    stream->advance(6);
    fr_warn("ts: demux PES, ignore the escr.");
  }
  if (ES_rate_flag) {
    stream->advance(3);
    fr_warn("ts: demux PES, ignore the ES_rate.");
  }
  if (DSM_trick_mode_flag) {
    stream->advance(1);
    fr_warn("ts: demux PES, ignore the DSM_trick_mode.");
  }
  if (additional_copy_info_flag) {
    stream->advance(1);
    fr_warn("ts: demux PES, ignore the additional_copy_info.");
  }
  if (PES_CRC_flag) {
    stream->advance(2);
    fr_warn("ts: demux PES, ignore the PES_CRC.");
  }
  if (PES_extension_flag) {
    int v = ((PES_private_data_flag << 7) & 0x80) | ((pack_header_field_flag << 6) & 0x40) |
            ((program_packet_sequence_counter_flag << 5) & 0x20) | ((P_STD_buffer_flag << 4) & 0x10) |
            ((extension_reserved << 1) & 0x0E) | (PES_extension_flag_2 & 0x01);
    stream->write_int8(static_cast<int8_t>(v));

    // Checked separately because flagged_parts_size() counts the extension's flag byte but not
    // what follows it.
    const int ext_size = extension_parts_size();
    if (!stream->require(ext_size)) {
      fr_error("ts: mux PSE ext payload failed. ret=%d", ret);
      return ret;
    }
    stream->advance(ext_size);
    fr_warn("ts: demux PES, ignore the PES_extension.");
  }
  if (stuffing_count != 0) {
    // A negative count is refused, since advance() would move the cursor back over the header just
    // written.
    if (stuffing_count < 0 || !stream->require(stuffing_count)) {
      fr_error("ts: mux PSE stuffings failed. ret=%d", ret);
      return ret;
    }
    stream->advance(stuffing_count);
    fr_warn("ts: demux PES, ignore the stuffings.");
  }
  return 0;
}

// Shared by decode() and encode() for their room checks and by encoded_size(). It leaves out the
// extension's contents because decode() calls it before the extension flags have been read.
int FrTsPayloadPES::flagged_parts_size() {
  int size = 0;
  if (PTS_DTS_flags == 0x2) size += 5;
  if (PTS_DTS_flags == 0x3) size += 10;
  if (ESCR_flag) size += 6;
  if (ES_rate_flag) size += 3;
  if (DSM_trick_mode_flag) size += 1;
  if (additional_copy_info_flag) size += 1;
  if (PES_CRC_flag) size += 2;
  if (PES_extension_flag) size += 1;
  return size;
}

// Relies on the two stored length fields, so it suits the writing side; decode() adds up its own
// sizes because it meets those lengths one at a time.
int FrTsPayloadPES::extension_parts_size() {
  int size = 0;
  if (PES_private_data_flag) size += 16;
  if (pack_header_field_flag) size += 1 + pack_field_length;
  if (program_packet_sequence_counter_flag) size += 2;
  if (P_STD_buffer_flag) size += 2;
  if (PES_extension_flag_2) size += 1 + PES_extension_field_length;
  return size;
}

// Reads a 33-bit time split into 3, 15 and 15 bits, each group followed by a marker bit that must
// be 1. *value is set only when all three groups pass.
int FrTsPayloadPES::decode_timestamp(FrStream* stream, int64_t* value) {
  int ret = ERROR_TS_PES;
  if (!stream->require(5)) {
    fr_error("ts: demux PSE dts/pts failed. ret=%d", ret);
    return ret;
  }
  // Held in 64 bits because the top group is shifted left by 30, beyond the range of a 32-bit int.
  // The upper four bits must be nonzero, but which prefix they hold is not checked.
  int64_t high = static_cast<uint8_t>(stream->read_int8());
  if ((high & 0x01) == 0 || (high >> 4) == 0) {
    fr_error("ts: demux PSE dts/pts 30-32 failed. ret=%d", ret);
    return ret;
  }
  int64_t middle = static_cast<uint16_t>(stream->read_int16_be());
  if ((middle & 0x01) == 0) {
    fr_error("ts: demux PSE dts/pts 15-29 failed. ret=%d", ret);
    return ret;
  }
  int64_t low = static_cast<uint16_t>(stream->read_int16_be());
  if ((low & 0x01) == 0) {
    fr_error("ts: demux PSE dts/pts 0-14 failed. ret=%d", ret);
    return ret;
  }
  *value = ((high >> 1) & 0x07) << 30 | ((middle >> 1) & 0x7FFF) << 15 | ((low >> 1) & 0x7FFF);
  return 0;
}

// Bits above the 33rd are masked off, so larger times wrap. With prefix 2, a value of 90000 splits
// into 0, 2 and 24464 and is written as 0x21, 0x0005 and 0xBF21; decode_timestamp() turns these
// back into 65536 + 24464 = 90000.
int FrTsPayloadPES::encode_timestamp(FrStream* stream, int prefix, int64_t value) {
  int ret = ERROR_TS_PES;
  if (!stream->require(5)) {
    fr_error("ts: mux PSE dts/pts failed. ret=%d", ret);
    return ret;
  }
  stream->write_int8(static_cast<int8_t>(prefix << 4 | ((value >> 30) & 0x07) << 1 | 0x01));
  stream->write_int16_be(static_cast<int16_t>((((value >> 15) & 0x7FFF) << 1) | 0x01));
  stream->write_int16_be(static_cast<int16_t>(((value & 0x7FFF) << 1) | 0x01));
  return 0;
}

FrTsPacket* FrTsPacket::make_pes_first_packet(FrTsContext* context, int16_t pid, int stream_id,
                                              uint8_t continuity_counter, int8_t discontinuity, int64_t pcr,
                                              int64_t dts, int64_t pts, int size) {
  FrTsPacket* pkt = make_packet(context, pid, 1, continuity_counter);

  // A negative pcr means none is sent, and the packet stays payload only. Otherwise the control
  // value has to change to 3 together with the new adaptation field, or a reader would take that
  // field for payload.
  if (pcr >= 0) {
    FrTsAdaptationField* af = new FrTsAdaptationField(pkt);
    pkt->adaptation_field = af;
    pkt->adaptation_field_control = 3;
    af->discontinuity_indicator = discontinuity;
    af->PCR_flag = 1;
    af->program_clock_reference_base = pcr;
    af->program_clock_reference_extension = 0;
  }

  FrTsPayloadPES* pes = new FrTsPayloadPES(pkt);
  pkt->payload = pes;
  pes->packet_start_code_prefix = 0x01;
  pes->stream_id = static_cast<uint8_t>(stream_id);
  // Here size counts stream bytes without the header, as decode() leaves it; encode() adds the
  // header's share. A size that is not positive or does not fit in 16 bits becomes 0.
  pes->PES_packet_length = static_cast<uint16_t>(size > 0 && size <= kMaxPesPacketLength ? size : 0);
  // Equal times are sent as a PTS alone, which saves 5 bytes; decode() restores the DTS from it.
  pes->PTS_DTS_flags = dts == pts ? 0x02 : 0x03;
  pes->PTS = pts;
  pes->DTS = dts;
  return pkt;
}

// Sets no payload object, because a continuation has no PES header: the stream bytes follow the
// packet header directly. That is also why the stream id is not used.
FrTsPacket* FrTsPacket::make_pes_continuation_packet(FrTsContext* context, int16_t pid, int /*stream_id*/,
                                                     uint8_t continuity_counter) {
  return make_packet(context, pid, 0, continuity_counter);
}
