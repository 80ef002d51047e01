/*
 * Checks the bandwidth check command packet in both directions. A table pairs each factory
 * function with the command name it must set and the predicate that must recognise that name, and
 * the first test crosses the rows with each other. The other tests fix the encoded bytes of one
 * packet, show which command names make decoding read the trailing data object, and tie each kind
 * of cut body to its logged error. The log assertions look at the latest error, so each failing
 * decode must come right before its check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/amf0_bytes.h"
#include "flowrelay/rtmp/packet.h"

namespace {

using namespace amf0_bytes;

// The test that answers for a name, or none for the two steps without one.
using Test = bool (FrBandwidthPacket::*)();

// One row of the table. The maker pointer also serves as the row's identity, because the first
// test compares makers to decide which predicate should answer true.
struct Step {
  FrBandwidthPacket* (*make)();
  const char* name;
  Test test;
};

std::vector<Step> Steps() {
  return {
      {FrBandwidthPacket::make_start_play_bytes, "onFrBandCheckStartPlayBytes",
       &FrBandwidthPacket::is_start_play_bytes},
      {FrBandwidthPacket::make_starting_play_bytes, "onFrBandCheckStartingPlayBytes",
       &FrBandwidthPacket::is_starting_play_bytes},
      {FrBandwidthPacket::make_playing, "onFrBandCheckPlaying", nullptr},
      {FrBandwidthPacket::make_stop_play_bytes, "onFrBandCheckStopPlayBytes", &FrBandwidthPacket::is_stop_play_bytes},
      {FrBandwidthPacket::make_stopped_play_bytes, "onFrBandCheckStoppedPlayBytes",
       &FrBandwidthPacket::is_stopped_play_bytes},
      {FrBandwidthPacket::make_start_publish_bytes, "onFrBandCheckStartPublishBytes",
       &FrBandwidthPacket::is_start_publish_bytes},
      {FrBandwidthPacket::make_starting_publish_bytes, "onFrBandCheckStartingPublishBytes",
       &FrBandwidthPacket::is_starting_publish_bytes},
      {FrBandwidthPacket::make_publishing, "onFrBandCheckPublishing", nullptr},
      {FrBandwidthPacket::make_stop_publish_bytes, "onFrBandCheckStopPublishBytes",
       &FrBandwidthPacket::is_stop_publish_bytes},
      {FrBandwidthPacket::make_stopped_publish_bytes, "onFrBandCheckStoppedPublishBytes",
       &FrBandwidthPacket::is_stopped_publish_bytes},
      {FrBandwidthPacket::make_finished, "onFrBandCheckFinished", &FrBandwidthPacket::is_finished},
      {FrBandwidthPacket::make_final_client_packet, "finalClientPacket", &FrBandwidthPacket::is_final_client_packet},
  };
}

// Crosses each made packet with the predicates in the table, so a predicate that matched a
// neighbouring name, such as StartPlay for StartingPlay, would fail here.
TEST(BandwidthPacket, EachMakerNamesItsStepAndOnlyItsTestAnswers) {
  std::vector<Step> steps = Steps();
  for (const Step& made : steps) {
    SCOPED_TRACE(made.name);
    std::unique_ptr<FrBandwidthPacket> p(made.make());
    EXPECT_EQ(p->command_name, made.name);
    EXPECT_EQ(p->transaction_id, 0);
    EXPECT_EQ(p->data->count(), 0);
    for (const Step& other : steps) {
      if (other.test) {
        // The expected value is true just when both rows hold the same maker. Rows with a null
        // predicate are skipped, because calling through a null member pointer is undefined.
        EXPECT_EQ((p.get()->*other.test)(), other.make == made.make) << other.name;
      }
    }
    EXPECT_EQ(EncodePacket(p.get()), Cat({Str(made.name), Num(0), Null(), Object({})}));
  }

  // A default packet carries "onStatus", which none of the predicates may accept. Renaming it is
  // enough to make is_finished answer true, so the answer follows the current name and not the way
  // the packet was built.
  FrBandwidthPacket plain;
  EXPECT_EQ(plain.command_name, "onStatus");
  for (const Step& step : steps) {
    if (step.test) {
      EXPECT_FALSE((plain.*step.test)()) << step.name;
    }
  }
  EXPECT_EQ(plain.set_command_name("onFrBandCheckFinished"), &plain);
  EXPECT_TRUE(plain.is_finished());
}

TEST(BandwidthPacket, FinalClientPacketVector) {
  std::unique_ptr<FrBandwidthPacket> p(FrBandwidthPacket::make_final_client_packet());
  Bytes expect = Cat({B({0x02, 0x00, 0x11}), Text("finalClientPacket"), B({0x00, 0, 0, 0, 0, 0, 0, 0, 0}),
                      B({0x05, 0x03, 0x00, 0x00, 0x09})});
  // 34 is 3 + 17 for the name with its marker and length, 9 for the number, 1 for the null and 4
  // for an empty object.
  EXPECT_EQ(p->body_size(), 34);
  EXPECT_EQ(EncodePacket(p.get()), expect);
}

TEST(BandwidthPacket, OnlyTheStepsWithParametersReadTheirData) {
  Bytes data = Object({{"duration_ms", Num(3000)}, {"limit_kbps", Num(400)}});
  FrBandwidthPacket start_publish;
  ASSERT_EQ(DecodePacket(&start_publish, Cat({Str("onFrBandCheckStartPublishBytes"), Num(0), Null(), data})), 0);
  EXPECT_EQ(start_publish.data->get_if_number("duration_ms")->as_number(), 3000);
  EXPECT_EQ(start_publish.data->get_if_number("limit_kbps")->as_number(), 400);

  for (const char* name : {"onFrBandCheckStopPlayBytes", "onFrBandCheckFinished"}) {
    FrBandwidthPacket p;
    ASSERT_EQ(DecodePacket(&p, Cat({Str(name), Num(1), Null(), data})), 0) << name;
    EXPECT_EQ(p.data->count(), 2) << name;
    EXPECT_EQ(p.transaction_id, 1);
  }

  int consumed = 0;
  FrBandwidthPacket start_play;
  // The data object is left unread for this name and decoding still returns 0. The stream stops
  // after 30 + 9 + 1 = 40 bytes, and the packet's own data stays empty.
  ASSERT_EQ(DecodePacket(&start_play, Cat({Str("onFrBandCheckStartPlayBytes"), Num(0), Null(), data}), &consumed), 0);
  EXPECT_EQ(start_play.data->count(), 0);
  EXPECT_EQ(consumed, static_cast<int>(Cat({Str("onFrBandCheckStartPlayBytes"), Num(0), Null()}).size()));

  FrLogRecorder log;
  FrBandwidthPacket finished;
  // From here each body lacks one more leading part than the one before, and the message names the
  // first part that could not be read.
  EXPECT_EQ(DecodePacket(&finished, Cat({Str("onFrBandCheckFinished"), Num(0), Null()})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode bwtc command_object failed. ret=2003");
  FrBandwidthPacket no_null;
  EXPECT_EQ(DecodePacket(&no_null, Cat({Str("onFrBandCheckPlaying"), Num(0)})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode bwtc command_object failed. ret=2003");
  FrBandwidthPacket no_number;
  EXPECT_EQ(DecodePacket(&no_number, Str("onFrBandCheckPlaying")), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode bwtc transaction_id failed. ret=2003");
  FrBandwidthPacket no_name;
  EXPECT_EQ(DecodePacket(&no_name, Num(0)), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 decode bwtc command_name failed. ret=2003");
}

}  // namespace
