// The client library's sending side over the in-memory transport: what the writers and the lent
// and owned sends put on the wire, read back as a server reads it, the probes, and the local-time
// text of the printers.
#include "flowrelay/rtmp_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/local_time.h"
#include "flowrelay/local_time_text.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/raw_avc_aac.h"
#include "flowrelay/rtmp/amf0_bytes.h"
#include "flowrelay/rtmp/chunk_protocol.h"
#include "flowrelay/rtmp/rtmp_client.h"
#include "flowrelay/rtmp/server_replies.h"
#include "flowrelay/rtmp_context.h"
#include "peers/memory_transport.h"

namespace {

using server_replies::Cat;
using server_replies::Msg;
using server_replies::Null;
using server_replies::Num;
using server_replies::Object;
using server_replies::S;
using server_replies::Str;

// One message as the receiving end decodes it, with its payload copied out so that it outlives the
// decoder's message.
struct Sent {
  int type;
  int64_t timestamp;
  int stream_id;
  std::string body;
};

// A connection whose client writes into memory, with the stream id a publish would have given.
class MediaWriting : public ::testing::Test {
 protected:
  MediaWriting() {
    rtmp.client = new FrRtmpClient(&io);
    rtmp.stream_id = 1;
  }

  // Every message written so far, read as the server reads it; the record starts afresh.
  std::vector<Sent> Messages() {
    // Each call decodes with a new FrProtocol that knows nothing of earlier messages, so whatever
    // was written since the last call must be readable by itself.
    MemoryTransport in;
    in.Feed(io.Sent());
    io.Sent().clear();
    FrProtocol server(&in);
    std::vector<Sent> out;
    FrCommonMessage* msg = nullptr;
    // The loop ends at the first failed read, normally because the bytes have run out. Damaged
    // output would end it just as quietly, which is why the tests check the number of messages
    // before they look into them.
    while (server.recv_message(&msg) == 0) {
      out.push_back({msg->header.type_id, msg->header.time_value, msg->header.msg_stream_id,
                     std::string(msg->payload, static_cast<size_t>(msg->size))});
      // recv_message hands the message over to its caller, so it is deleted here once the payload
      // has been copied.
      delete msg;
    }
    return out;
  }

  FrLogRecorder log;
  // Members are destroyed in reverse order, so io outlives rtmp. Keep it declared first: the
  // client made in the constructor was given a pointer to it.
  MemoryTransport io;
  Context rtmp;
};

std::string H(std::initializer_list<int> bytes) {
  std::string out;
  // The bytes come in as int because values above 0x7F in a braced list of char would be a
  // narrowing error where char is signed.
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// An ADTS frame (AAC LC, 44100 Hz, stereo) around a raw frame of n bytes.
std::string Adts(int n, char fill) {
  const int length = n + 7;
  // The 13-bit frame length counts the 7 header bytes and is spread over three bytes: two bits,
  // then eight, then three. For n = 300 it is 307, which gives 0x80, 0x26 and 0x7F, since 0x26 * 8
  // + 3 = 307.
  return H({0xFF, 0xF1, 0x50, 0x80 | ((length >> 11) & 3), (length >> 3) & 0xFF, ((length & 7) << 5) | 0x1F, 0xFC}) +
         std::string(static_cast<size_t>(n), fill);
}

// The units stand without start codes, which the tests put in front. The low five bits of the
// first byte are the type: 7 for the SPS, 8 for the PPS, 5 for the IDR picture and 1 for the other
// one.
const std::string kSps = H({0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80});
const std::string kPps = H({0x68, 0xCE, 0x3C, 0x80});
const std::string kIdr = H({0x65, 0x88, 0x84, 0x00, 0x33});
const std::string kNonIdr = H({0x41, 0x9A, 0x02, 0x0C});
const std::string kStartCode = H({0, 0, 0, 1});

TEST_F(MediaWriting, ALentSendGoesOutFromTheCallersBufferWhichStaysTheCallers) {
  char* body = new char[5]{0x17, 0x01, 0x00, 0x00, 0x00};
  ASSERT_EQ(fr_conn_send_av_packet(&rtmp, 9, 80, body, 5), 0);
  // This buffer lies on the stack, so a client that tried to free a lent payload would fail here.
  char audio[] = {static_cast<char>(0xAF), 0x01, 0x21};
  ASSERT_EQ(fr_conn_send_av_packet(&rtmp, 8, 81, audio, 3), 0);
  auto sent = Messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 9);
  EXPECT_EQ(sent[0].timestamp, 80);
  EXPECT_EQ(sent[0].stream_id, 1);
  EXPECT_EQ(sent[0].body, std::string(body, 5));
  EXPECT_EQ(sent[1].type, 8);
  EXPECT_EQ(sent[1].body, std::string(audio, 3));
  // After the send the client's message still points at the caller's buffer. The caller must
  // therefore detach before the client is deleted, as happens next.
  EXPECT_EQ(rtmp.client->video_message.inline_payload.payload, body);

  // Detached, the client's end leaves the buffers alone: the sanitizer would see a double free.
  fr_conn_detach_send_buffers(&rtmp);
  EXPECT_EQ(rtmp.client->video_message.inline_payload.payload, nullptr);
  EXPECT_EQ(rtmp.client->audio_message.inline_payload.payload, nullptr);
  delete rtmp.client;
  rtmp.client = nullptr;
  EXPECT_EQ(body[0], 0x17);
  delete[] body;
  // Detaching again must be harmless, both for a context whose client is already gone and for a
  // null handle.
  fr_conn_detach_send_buffers(&rtmp);
  fr_conn_detach_send_buffers(nullptr);
}

TEST_F(MediaWriting, OnlyTheOwnedSendTakesDataMessages) {
  char script[] = {0x02, 0x00, 0x01, 'x'};
  // Type 18 is 0x12 in the log text. The refusal comes before anything is written, so the
  // transport stays empty.
  EXPECT_EQ(fr_conn_send_av_packet(&rtmp, 18, 0, script, 4), ERROR_UNKNOWN_TAG_TYPE);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"rtmp unknown tag type=0x12. ret=4024"});
  EXPECT_TRUE(io.Sent().empty());

  // This send takes over the array, so it has to come from new[] and the test does not delete it.
  ASSERT_EQ(fr_conn_send_owned_packet(&rtmp, 18, 0, new char[4]{0x02, 0x00, 0x01, 'x'}, 4), 0);
  auto sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 18);
  EXPECT_EQ(sent[0].body, std::string(script, 4));
  // Refused, the array is still released (the sanitizer's leak check).
  EXPECT_EQ(fr_conn_send_owned_packet(&rtmp, 20, 0, new char[4], 4), ERROR_UNKNOWN_TAG_TYPE);
}

TEST_F(MediaWriting, TwoAdtsFramesGiveTheConfigurationAndTwoFramesAllOnOneTimestamp) {
  std::string two = Adts(5, 'a') + Adts(3, 'b');
  // The rate, size and channel arguments are all 0, yet the tags below start with AF: for AAC
  // those fields come from the ADTS header, not from the caller. The frames are told apart by the
  // lengths in their headers, 12 and 10 bytes.
  ASSERT_EQ(fr_conn_send_audio_frame(&rtmp, 10, 0, 0, 0, &two[0], static_cast<int>(two.size()), 1234), 0);
  auto sent = Messages();
  ASSERT_EQ(sent.size(), 3u);
  // 44.1 kHz is FLV rate code 3, 16 bits, stereo: AF; the configuration is AAC LC 44100 stereo.
  EXPECT_EQ(sent[0].body, H({0xAF, 0x00, 0x12, 0x10}));
  EXPECT_EQ(sent[1].body, H({0xAF, 0x01}) + "aaaaa");
  EXPECT_EQ(sent[2].body, H({0xAF, 0x01}) + "bbb");
  for (const Sent& s : sent) {
    EXPECT_EQ(s.type, 8);
    EXPECT_EQ(s.timestamp, 1234);
  }
  EXPECT_EQ(rtmp.aac_config, H({0x12, 0x10}));

  std::string one = Adts(2, 'c');
  // The configuration 12 10 is the one already remembered in aac_config, so only the frame goes
  // out.
  ASSERT_EQ(fr_conn_send_audio_frame(&rtmp, 10, 0, 0, 0, &one[0], static_cast<int>(one.size()), 1257), 0);
  sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, H({0xAF, 0x01}) + "cc");
}

TEST_F(MediaWriting, AudioThatIsNotAdtsOrIsCutShortIsRefused) {
  std::string annexb = kStartCode + kIdr;
  EXPECT_EQ(fr_conn_send_audio_frame(&rtmp, 10, 0, 0, 0, &annexb[0], static_cast<int>(annexb.size()), 0),
            ERROR_RAW_NOT_ADTS);
  // The header promises 27 bytes and only 15 are there. The call above fails earlier, as a start
  // code does not hold the ADTS sync bits.
  std::string cut = Adts(20, 'x').substr(0, 15);
  EXPECT_EQ(fr_conn_send_audio_frame(&rtmp, 10, 0, 0, 0, &cut[0], static_cast<int>(cut.size()), 0),
            ERROR_RAW_ADTS_SHORT);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(MediaWriting, OtherSoundFormatsGoOutAsOneTagFromTheCallersFields) {
  char mp3[] = {static_cast<char>(0xFF), static_cast<char>(0xFB), 0x10};
  // The tag byte is built from the four arguments: 2 << 4 | 3 << 2 | 1 << 1 | 1 = 0x2F. Unlike
  // AAC, no packet type byte follows it.
  ASSERT_EQ(fr_conn_send_audio_frame(&rtmp, 2, 3, 1, 1, mp3, 3, 26), 0);
  auto sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, H({0x2F}) + std::string(mp3, 3));
  EXPECT_EQ(sent[0].timestamp, 26);
}

TEST_F(MediaWriting, ParameterSetsWaitForThePictureWhichSendsTheSequenceHeaderFirst) {
  // Start codes of four and of three bytes are mixed on purpose, as both must split the units.
  std::string au = kStartCode + kSps + kStartCode + kPps + H({0, 0, 1}) + kIdr;
  ASSERT_EQ(fr_conn_send_h264_frames(&rtmp, &au[0], static_cast<int>(au.size()), 40, 40), 0);
  auto sent = Messages();
  ASSERT_EQ(sent.size(), 2u);
  // 0x42 and 0x1E match the second and fourth bytes of the SPS, its profile and level. The 0x03
  // stands for lengths of four bytes, which is why the picture below is preceded by 00 00 00 05.
  // Each parameter set has a two-byte length, 7 and 4.
  const std::string record = H({0x01, 0x42, 0x00, 0x1E, 0x03, 0x01, 0x00, 0x07}) + kSps + H({0x01, 0x00, 0x04}) + kPps;
  EXPECT_EQ(sent[0].body, H({0x17, 0x00, 0x00, 0x00, 0x00}) + record);
  EXPECT_EQ(sent[1].body, H({0x17, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}) + kIdr);
  EXPECT_EQ(sent[0].timestamp, 40);
  EXPECT_EQ(sent[1].timestamp, 40);

  // The same sets again: the last code remembered is the PPS's, and the picture still goes.
  ASSERT_EQ(fr_conn_send_h264_frames(&rtmp, &au[0], static_cast<int>(au.size()), 80, 80), ERROR_H264_SAME_PPS);
  sent = Messages();
  // A single message, and its second byte is 01: unchanged sets bring no second sequence header.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.substr(0, 5), H({0x17, 0x01, 0x00, 0x00, 0x00}));

  // A non-IDR picture with a composition offset.
  std::string p = kStartCode + kNonIdr;
  // Decoding time is 120 and presentation time 200. The difference of 80 is written as the three
  // offset bytes 00 00 50.
  ASSERT_EQ(fr_conn_send_h264_frames(&rtmp, &p[0], static_cast<int>(p.size()), 120, 200), 0);
  sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, H({0x27, 0x01, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x04}) + kNonIdr);
}

TEST_F(MediaWriting, APictureBeforeAnySequenceHeaderIsRefusedAndNothingGoesOut) {
  std::string p = kStartCode + kNonIdr;
  EXPECT_EQ(fr_conn_send_h264_frames(&rtmp, &p[0], static_cast<int>(p.size()), 0, 0), ERROR_H264_NO_SPS_PPS_YET);
  // A PPS alone builds no record either.
  std::string pps_and_picture = kStartCode + kPps + kStartCode + kIdr;
  EXPECT_EQ(fr_conn_send_h264_frames(&rtmp, &pps_and_picture[0], static_cast<int>(pps_and_picture.size()), 0, 0),
            ERROR_H264_NO_SPS_PPS_YET);
  // An SPS of three bytes is not taken.
  std::string short_sps = kStartCode + H({0x67, 0x42, 0xC0}) + kStartCode + kIdr;
  EXPECT_EQ(fr_conn_send_h264_frames(&rtmp, &short_sps[0], static_cast<int>(short_sps.size()), 0, 0),
            ERROR_H264_NO_SPS_PPS_YET);
  // The return code is the same whether the SPS or the PPS is lacking, so the stored SPS is looked
  // at as well.
  EXPECT_TRUE(rtmp.last_sps.empty());
  EXPECT_TRUE(Messages().empty());

  std::string raw = kNonIdr;
  EXPECT_EQ(fr_conn_send_h264_frames(&rtmp, &raw[0], static_cast<int>(raw.size()), 0, 0), ERROR_RAW_NOT_ANNEXB);
  EXPECT_TRUE(fr_is_error_no_sps_pps(3043) && fr_is_error_same_sps(3044) && fr_is_error_same_pps(3045));
  // Each check is given the code of a neighbour, so one that accepted the whole range 3043 to 3045
  // would fail.
  EXPECT_FALSE(fr_is_error_no_sps_pps(3044) || fr_is_error_same_sps(3045) || fr_is_error_same_pps(3043));
}

TEST(MediaProbes, AdtsAnnexBAndMetadata) {
  std::string adts = Adts(300, 'z');
  // Two bytes are the least that can hold the 12-bit sync word, so one byte is refused even though
  // it matches.
  EXPECT_TRUE(fr_buffer_is_adts(&adts[0], 2));
  EXPECT_FALSE(fr_buffer_is_adts(&adts[0], 1));
  EXPECT_FALSE(fr_buffer_is_adts(nullptr, 10));
  EXPECT_EQ(fr_buffer_adts_length(&adts[0], static_cast<int>(adts.size())), 307);
  // The length bits give 0x01 << 3 | 0 = 8. Seven bytes are one short of that and give -1; with
  // one more the frame is whole.
  std::string seven = H({0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC});
  EXPECT_EQ(fr_buffer_adts_length(&seven[0], 7), -1);
  std::string eight = seven + "x";
  EXPECT_EQ(fr_buffer_adts_length(&eight[0], 8), 8);

  int size = 0;
  std::string four = kStartCode + kIdr;
  EXPECT_TRUE(fr_buffer_has_annexb_prefix(&four[0], static_cast<int>(four.size()), &size));
  EXPECT_EQ(size, 4);
  std::string three = H({0, 0, 1}) + kIdr;
  EXPECT_TRUE(fr_buffer_has_annexb_prefix(&three[0], static_cast<int>(three.size()), &size));
  EXPECT_EQ(size, 3);
  EXPECT_TRUE(fr_buffer_has_annexb_prefix(&three[0], static_cast<int>(three.size()), nullptr));
  EXPECT_FALSE(fr_buffer_has_annexb_prefix(&three[0], 0, nullptr));
  // A length of 0x0201 begins with two zero bytes like a start code, but the third byte is neither
  // 1 nor a 0 followed by 1.
  std::string length_prefixed = H({0, 0, 2, 1});
  EXPECT_FALSE(fr_buffer_has_annexb_prefix(&length_prefixed[0], 4, nullptr));

  std::string meta = S(Str("onMetaData"));
  std::string frame = S(Str("@setDataFrame"));
  std::string other = S(Str("onTextData"));
  EXPECT_TRUE(fr_packet_is_metadata(18, &meta[0], static_cast<int>(meta.size())));
  EXPECT_TRUE(fr_packet_is_metadata(18, &frame[0], static_cast<int>(frame.size())));
  EXPECT_FALSE(fr_packet_is_metadata(15, &meta[0], static_cast<int>(meta.size())));
  EXPECT_FALSE(fr_packet_is_metadata(18, &other[0], static_cast<int>(other.size())));
  // Five bytes hold the string marker, its length and two of the ten letters, so no name can be
  // read.
  EXPECT_FALSE(fr_packet_is_metadata(18, &meta[0], 5));
}

TEST_F(MediaWriting, TheStatusProbeGivesTheLevelOfAnOnStatusOnly) {
  EXPECT_EQ(fr_conn_wait_readable(&rtmp, 1), -1);
  EXPECT_EQ(fr_conn_wait_readable(nullptr, 1), -1);
  // Three messages for three probe calls: an onStatus with a level, one without, and a data
  // message whose level must not be taken for a status.
  io.Feed(Msg(20, Cat({Str("onStatus"), Num(0), Null(),
                       Object({{"level", Str("error")}, {"code", Str("NetStream.Publish.BadName")}})}),
              1) +
          Msg(20, Cat({Str("onStatus"), Num(0), Null(), Object({{"code", Str("NetStream.Publish.Start")}})}), 1) +
          Msg(18, Cat({Str("onMetaData"), Object({{"level", Str("error")}})}), 1));
  char name[128] = {0};
  char level[128] = {0};
  ASSERT_EQ(fr_conn_read_command_status(&rtmp, name, level), 0);
  EXPECT_STREQ(name, "onStatus");
  EXPECT_STREQ(level, "error");
  // A marker text shows whether the probe writes level at all. It leaves the old text in place
  // when there is none to report, so a caller who reads repeatedly must reset the buffer to tell a
  // new level from an earlier one.
  std::strcpy(level, "kept");
  ASSERT_EQ(fr_conn_read_command_status(&rtmp, name, level), 0);
  EXPECT_STREQ(level, "kept");
  ASSERT_EQ(fr_conn_read_command_status(&rtmp, name, level), 0);
  EXPECT_STREQ(name, "onMetaData");
  EXPECT_STREQ(level, "kept");

  // A command whose AMF0 does not decode (its transaction id cut short) was still read whole, and
  // the probe goes on; a message cut short leaves the reader inside it, which is an error.
  const std::string cut = Msg(20, Cat({Str("onStatus"), Num(0), Null(), Object({{"level", Str("error")}})}), 1);
  // The number has one of its eight bytes. The name was onMetaData until now, so finding onStatus
  // afterwards proves that it is stored although the rest does not decode.
  io.Feed(Msg(20, Cat({Str("onStatus"), amf0_bytes::B({0x00, 0x40})}), 1) + cut.substr(0, cut.size() / 2));
  ASSERT_EQ(fr_conn_read_command_status(&rtmp, name, level), 0);
  EXPECT_STREQ(name, "onStatus");
  EXPECT_STREQ(level, "kept");
  EXPECT_EQ(fr_conn_read_command_status(&rtmp, name, level), ERROR_SOCKET_RECV);
  EXPECT_STREQ(level, "kept");
}

TEST(LocalTime, TwentyThreeCharactersInABufferOfEachThread) {
  // The text is copied because later calls on this thread may write to the same buffer.
  const std::string text = fr_format_local_time();
  EXPECT_EQ(local_time_text::Masked(text), "TIME") << text;
  const char* mine = fr_format_local_time();
  const char* other = nullptr;
  // The other pointer is only compared, as its buffer may be gone once the thread has ended. The
  // buffer of this thread is still alive, so equal addresses would mean that the threads share
  // one.
  std::thread([&] { other = fr_format_local_time(); }).join();
  EXPECT_NE(mine, other);
}

}  // namespace
