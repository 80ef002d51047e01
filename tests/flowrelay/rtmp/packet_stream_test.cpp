/*
 * Checks the AMF0 bodies of RTMP stream commands and their answers in both directions. Expected
 * bytes are either joined by hand with the amf0_bytes helpers or taken from ffmpeg and nginx
 * through fixtures::RtmpBody. Decoding tests pass a body to DecodePacket and look at the return
 * code and the packet's fields; encoding tests compare the output of EncodePacket byte for byte.
 * Where a refused body should also be logged, an FrLogRecorder is created before the decode and
 * its last error line shows at which field decoding stopped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/rtmp_fixtures.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/amf0_bytes.h"
#include "flowrelay/rtmp/packet.h"

namespace {

using namespace amf0_bytes;

// The makers fix the transaction ids, 2 for releaseStream and 3 for FCPublish. Each result is
// compared twice, so a mismatch with the fixture alone points to ffmpeg's bytes and not to the
// field order.
TEST(StreamPacket, FmleStartMakersWriteWhatFfmpegWrites) {
  std::unique_ptr<FrFMLEStartPacket> release(FrFMLEStartPacket::make_release_stream("cam1"));
  EXPECT_EQ(EncodePacket(release.get()), Cat({Str("releaseStream"), Num(2), Null(), Str("cam1")}));
  EXPECT_EQ(EncodePacket(release.get()), fixtures::RtmpBody("ffmpeg_client_to_nginx", "releaseStream"));
  std::unique_ptr<FrFMLEStartPacket> publish(FrFMLEStartPacket::make_fc_publish("cam1"));
  EXPECT_EQ(EncodePacket(publish.get()), Cat({Str("FCPublish"), Num(3), Null(), Str("cam1")}));
  EXPECT_EQ(EncodePacket(publish.get()), fixtures::RtmpBody("ffmpeg_client_to_nginx", "FCPublish"));
}

TEST(StreamPacket, FmleStartDecodesItsThreeNames) {
  // names picks the fixture body, while command and transaction_id are what decoding that body
  // must leave in the packet.
  struct Case {
    const char* names;
    const char* command;
    double transaction_id;
  };
  for (const Case& c : std::vector<Case>{
           {"releaseStream", "releaseStream", 2}, {"FCPublish", "FCPublish", 3}, {"FCUnpublish", "FCUnpublish", 6}}) {
    SCOPED_TRACE(c.names);
    FrFMLEStartPacket p;
    ASSERT_EQ(DecodePacket(&p, fixtures::RtmpBody("ffmpeg_client_to_nginx", c.names)), 0);
    EXPECT_EQ(p.command_name, c.command);
    EXPECT_EQ(p.transaction_id, c.transaction_id);
    EXPECT_EQ(p.stream_name, "cam1");
  }
  FrLogRecorder log;
  FrFMLEStartPacket other;
  // The layout is valid here and only the command name is outside the accepted three, so the
  // refusal comes from the name check, and the log quotes the name that was read.
  EXPECT_EQ(DecodePacket(&other, Cat({Str("publish"), Num(2), Null(), Str("s")})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode FMLE start command_name failed. command_name=publish, ret=2003");
  FrFMLEStartPacket no_name;
  // This body ends after the null, so the name passes and decoding fails on the missing stream
  // name.
  EXPECT_EQ(DecodePacket(&no_name, Cat({Str("FCPublish"), Num(2), Null()})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode FMLE start stream_name failed. ret=2003");
}

// The answer ends in an undefined value that may be absent but may not be replaced by another
// type. The constructor argument is the transaction id; decoding overwrites it, which is why the
// decoded packets start from 0 and must end at 2.
TEST(StreamPacket, FmleStartResult) {
  FrFMLEStartResPacket made(2);
  Bytes full = Cat({Str("_result"), Num(2), Null(), Undefined()});
  EXPECT_EQ(EncodePacket(&made), full);
  FrFMLEStartResPacket decoded(0);
  ASSERT_EQ(DecodePacket(&decoded, full), 0);
  EXPECT_EQ(decoded.transaction_id, 2);

  // ffmpeg's server answers "releaseStream" without the trailing undefined.
  Bytes ffmpeg = fixtures::RtmpBody("ffmpeg_server", "_result_2");
  // Spelled out, the body is a string marker with length 7, the text, a number marker with the
  // eight bytes of the double 2.0 (0x40 then zeros), and the null marker 0x05, with nothing after
  // it.
  EXPECT_EQ(ffmpeg, Cat({B({0x02, 0x00, 0x07}), Text("_result"), B({0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x05})}));
  FrFMLEStartResPacket short_answer(0);
  EXPECT_EQ(DecodePacket(&short_answer, ffmpeg), 0);
  EXPECT_EQ(short_answer.transaction_id, 2);

  FrLogRecorder log;
  FrFMLEStartResPacket null_instead(0);
  // A null in the last place is present but of the wrong type, so it fails where a missing value
  // passed.
  EXPECT_EQ(DecodePacket(&null_instead, Cat({Str("_result"), Num(2), Null(), Null()})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode FMLE start response stream_id failed. ret=2003");
  FrFMLEStartResPacket no_null(0);
  EXPECT_EQ(DecodePacket(&no_null, Cat({Str("_result"), Num(2)})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode FMLE start response command_object failed. ret=2003");
}

TEST(StreamPacket, Publish) {
  Bytes ffmpeg = fixtures::RtmpBody("ffmpeg_client_to_nginx", "publish");
  FrPublishPacket p;
  ASSERT_EQ(DecodePacket(&p, ffmpeg), 0);
  EXPECT_EQ(p.stream_name, "cam1");
  EXPECT_EQ(p.type, "live");
  EXPECT_EQ(p.transaction_id, 5);
  // The type is left at its default, and the encoder still writes it: the output equals ffmpeg's
  // body, which carries "live".
  FrPublishPacket made;
  made.transaction_id = 5;
  made.stream_name = "cam1";
  EXPECT_EQ(EncodePacket(&made), ffmpeg);

  // The head stops before the type, so the cases below differ only in what follows it: nothing and
  // an empty string both give "live", "record" is kept, and a null is refused.
  Bytes head = Cat({Str("publish"), Num(5), Null(), Str("cam1")});
  FrPublishPacket no_type;
  ASSERT_EQ(DecodePacket(&no_type, head), 0);
  EXPECT_EQ(no_type.type, "live");
  FrPublishPacket record;
  ASSERT_EQ(DecodePacket(&record, Cat({head, Str("record")})), 0);
  EXPECT_EQ(record.type, "record");
  FrPublishPacket empty_type;
  ASSERT_EQ(DecodePacket(&empty_type, Cat({head, Str("")})), 0);
  EXPECT_EQ(empty_type.type, "live");

  FrLogRecorder log;
  FrPublishPacket bad_type;
  EXPECT_EQ(DecodePacket(&bad_type, Cat({head, Null()})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode publish type failed. ret=2003");
}

TEST(StreamPacket, Pause) {
  FrPausePacket p;
  ASSERT_EQ(DecodePacket(&p, Cat({Str("pause"), Num(0), Null(), Bool(false), Num(1500)})), 0);
  EXPECT_FALSE(p.is_pause);
  EXPECT_EQ(p.time_ms, 1500);

  FrLogRecorder log;
  FrPausePacket cut;
  // Unlike the type of a publish, the time of a pause is required, so a body that ends after the
  // flag is an error.
  EXPECT_EQ(DecodePacket(&cut, Cat({Str("pause"), Num(0), Null(), Bool(true)})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode pause time_ms failed. ret=2003");
  FrPausePacket no_flag;
  // The flag must be a real AMF0 boolean. A number 1 is refused here, although the reset value of
  // a play accepts numbers.
  EXPECT_EQ(DecodePacket(&no_flag, Cat({Str("pause"), Num(0), Null(), Num(1)})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode pause is_pause failed. ret=2003");
}

TEST(StreamPacket, PlayWritesItsTrailingValuesOnlyUpToTheLastChanged) {
  Bytes head = Cat({Str("play"), Num(0), Null(), Str("live")});
  FrPlayPacket plain;
  plain.stream_name = "live";
  // The 24 bytes are 7 for "play" (marker, two length bytes, four characters), 9 for the number, 1
  // for the null and 7 for "live".
  EXPECT_EQ(plain.body_size(), 24);
  EXPECT_EQ(EncodePacket(&plain), head);

  // The trailing values are told apart by position alone, so a changed reset brings start and
  // duration along with their defaults -2 and -1. That adds 9 + 9 + 2 bytes to the 24 of the head,
  // which makes 44.
  FrPlayPacket no_reset;
  no_reset.stream_name = "live";
  no_reset.reset = false;
  EXPECT_EQ(EncodePacket(&no_reset), Cat({head, Num(-2), Num(-1), Bool(false)}));
  EXPECT_EQ(no_reset.body_size(), 44);

  FrPlayPacket duration;
  duration.stream_name = "live";
  duration.duration = 10;
  EXPECT_EQ(EncodePacket(&duration), Cat({head, Num(-2), Num(10)}));

  // Zero differs from the default -2, so it is written, and the unchanged duration and reset after
  // it are left out.
  FrPlayPacket start;
  start.stream_name = "live";
  start.start = 0;
  EXPECT_EQ(EncodePacket(&start), Cat({head, Num(0)}));
}

TEST(StreamPacket, PlayDecodesResetAsBooleanOrNumber) {
  Bytes head = Cat({Str("play"), Num(4), Null(), Str("cam1")});
  // ret is the expected return code. The remaining fields are checked for refused bodies too:
  // values read before the bad reset stay in the packet, and reset keeps its default true.
  struct Case {
    const char* name;
    Bytes body;
    int ret;
    double start, duration;
    bool reset;
  };
  // Any nonzero number counts as true, as 5 shows. The cut body has a number marker followed by
  // one of the eight bytes it needs, and the last body has a marker that cannot be read as a value
  // at all.
  std::vector<Case> cases = {
      {"name only", head, 0, -2, -1, true},
      {"start", Cat({head, Num(-1000)}), 0, -1000, -1, true},
      {"number 0", Cat({head, Num(-2), Num(-1), Num(0)}), 0, -2, -1, false},
      {"number 5", Cat({head, Num(-2), Num(-1), Num(5)}), 0, -2, -1, true},
      {"boolean", Cat({head, Num(1), Num(2), Bool(false)}), 0, 1, 2, false},
      {"string", Cat({head, Num(-2), Num(-1), Str("x")}), ERROR_AMF0_DECODE, -2, -1, true},
      {"cut reset", Cat({head, Num(-2), Num(-1), B({0x00, 0x01})}), ERROR_AMF0_DECODE, -2, -1, true},
      {"unknown reset", Cat({head, Num(-2), Num(-1), B({0x0D})}), ERROR_AMF0_DECODE, -2, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrLogRecorder log;
    FrPlayPacket p;
    EXPECT_EQ(DecodePacket(&p, c.body), c.ret);
    EXPECT_EQ(p.stream_name, "cam1");
    EXPECT_EQ(p.start, c.start);
    EXPECT_EQ(p.duration, c.duration);
    EXPECT_EQ(p.reset, c.reset);
  }

  // The two refusals are logged differently: a string is a readable value of the wrong type, while
  // 0x0D already fails when the marker is read.
  FrLogRecorder log;
  FrPlayPacket string_reset;
  DecodePacket(&string_reset, Cat({head, Num(-2), Num(-1), Str("x")}));
  EXPECT_EQ(log.Texts("error").back(), "amf0 invalid type=0x2, requires number or bool, ret=2003");
  FrPlayPacket unknown_reset;
  DecodePacket(&unknown_reset, Cat({head, Num(-2), Num(-1), B({0x0D})}));
  EXPECT_EQ(log.Texts("error").back(), "amf0 read play reset marker failed. ret=2003");

  // ffmpeg's player asks for a start 2 s back and nothing more.
  Bytes ffmpeg = fixtures::RtmpBody("ffmpeg_client_to_nginx", "play");
  FrPlayPacket real;
  ASSERT_EQ(DecodePacket(&real, ffmpeg), 0);
  EXPECT_EQ(real.stream_name, "cam1");
  EXPECT_EQ(real.start, -2000);
  EXPECT_EQ(real.duration, -1);
  EXPECT_TRUE(real.reset);
  // Only start was changed from its default, so encoding stops after it and gives back the same
  // body.
  EXPECT_EQ(EncodePacket(&real), ffmpeg);
}

TEST(StreamPacket, ServerAnswers) {
  FrPlayResPacket play;
  play.desc->set("code", FrAmf0Any::new_string("NetStream.Play.Reset"));
  EXPECT_EQ(EncodePacket(&play),
            Cat({Str("_result"), Num(0), Null(), Object({{"code", Str("NetStream.Play.Reset")}})}));

  FrOnBWDonePacket bw;
  EXPECT_EQ(EncodePacket(&bw), Cat({Str("onBWDone"), Num(0), Null()}));

  // Filled with what nginx put in its notices, the packet writes nginx's bytes.
  for (const char* names :
       {"onStatus_NetStream.Publish.Start", "onStatus_NetStream.Play.Start", "onStatus_NetStream.Publish.BadName"}) {
    SCOPED_TRACE(names);
    Bytes nginx = fixtures::RtmpBody("nginx", names);
    FrCallPacket heard;
    ASSERT_EQ(DecodePacket(&heard, nginx), 0);
    FrOnStatusCallPacket status;
    FrAmf0Object* info = heard.arguments->as_object();
    // Keys are copied in index order because the comparison below is on bytes, and each value is
    // cloned so that the two packets do not share value objects.
    for (int i = 0; i < info->count(); i++) status.data->set(info->key_at(i), info->value_at(i)->clone());
    EXPECT_EQ(EncodePacket(&status), nginx);
  }
}

}  // namespace
