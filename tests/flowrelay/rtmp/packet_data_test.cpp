/*
 * Checks the data packets that travel beside the media: status data, sample access and stream
 * metadata. The first test encodes the two send-only kinds and compares one of them with a
 * server's recorded bytes. The metadata tests decode recorded and hand-built bodies and look at
 * the keys, their order and what is written back. They show that an incoming array is merged into
 * the packet's metadata while an incoming object replaces it, and that both are written as an
 * object.
 */
#include <gtest/gtest.h>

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

TEST(DataPacket, StatusAndSampleAccess) {
  FrOnStatusDataPacket status;
  status.data->set("code", FrAmf0Any::new_string("NetStream.Data.Start"));
  EXPECT_EQ(EncodePacket(&status), Cat({Str("onStatus"), Object({{"code", Str("NetStream.Data.Start")}})}));

  FrSampleAccessPacket denied;
  // Both flags start as false. Each is a boolean marker 0x01 and a value byte, so the size is 3 +
  // 17 + 2 + 2 = 24.
  Bytes expect = Cat({B({0x02, 0x00, 0x11}), Text("|RtmpSampleAccess"), B({0x01, 0x00, 0x01, 0x00})});
  EXPECT_EQ(denied.body_size(), 24);
  EXPECT_EQ(EncodePacket(&denied), expect);

  FrSampleAccessPacket allowed;
  allowed.video_sample_access = true;
  allowed.audio_sample_access = true;
  EXPECT_EQ(EncodePacket(&allowed), fixtures::RtmpBody("nginx", "|RtmpSampleAccess"));
}

// The publisher's leading "@setDataFrame" is consumed and the name after it is kept, so a relayed
// packet begins with "onMetaData". The key list fixes the order as well as the set of properties.
TEST(DataPacket, PublishersSetDataFrameBecomesOnMetaData) {
  for (const char* sender : {"ffmpeg_client_to_nginx", "ffmpeg_client_to_ffmpeg_server"}) {
    SCOPED_TRACE(sender);
    Bytes body = fixtures::RtmpBody(sender, "@setDataFrame_onMetaData");
    ASSERT_FALSE(body.empty());
    FrOnMetaDataPacket p;
    ASSERT_EQ(DecodePacket(&p, body), 0);
    EXPECT_EQ(p.name, "onMetaData");
    EXPECT_EQ(Keys(p.metadata),
              (std::vector<std::string>{"duration", "width", "height", "videodatarate", "framerate", "videocodecid",
                                        "audiodatarate", "audiosamplerate", "audiosamplesize", "stereo", "audiocodecid",
                                        "encoder", "filesize"}));
    EXPECT_EQ(p.metadata->get_if_number("width")->as_number(), 160);
    // Written back as "onMetaData" and an object of the array's properties.
    const size_t properties = Str("@setDataFrame").size() + Str("onMetaData").size() + 5;
    // The slice starts after 16 + 13 + 5 = 34 bytes, where 5 covers the array's marker and its
    // 4-byte count. An object has no count, but properties and end marker are coded alike in both,
    // so the rest can be compared unchanged behind the object marker 0x03.
    EXPECT_EQ(EncodePacket(&p), Cat({Str("onMetaData"), B({0x03}), Bytes(body.begin() + properties, body.end())}));
  }
}

TEST(DataPacket, MetadataOfARealServerAndAFile) {
  // nginx sends an object; it replaces the packet's, and writes back to nginx's bytes.
  Bytes nginx = fixtures::RtmpBody("nginx", "onMetaData");
  FrOnMetaDataPacket from_server;
  ASSERT_EQ(DecodePacket(&from_server, nginx), 0);
  // Tests a prefix, so the text after the product name may vary.
  EXPECT_EQ(from_server.metadata->get_if_string("Server")->as_string().rfind("NGINX RTMP", 0), 0u);
  // Its profile is a text of NUL bytes, kept whole.
  EXPECT_EQ(from_server.metadata->get_if_string("profile")->as_string(), std::string(32, '\0'));
  EXPECT_EQ(EncodePacket(&from_server), nginx);

  FrOnMetaDataPacket from_file;
  ASSERT_EQ(DecodePacket(&from_file, fixtures::RtmpBody("ffmpeg_flv_file", "onMetaData")), 0);
  EXPECT_EQ(from_file.metadata->get_if_number("height")->as_number(), 120);
  EXPECT_EQ(from_file.metadata->count(), 13);
}

TEST(DataPacket, MetadataKinds) {
  FrOnMetaDataPacket ecma;
  // An array announcing two entries: "b" with a null and "a" with the boolean true. Starting from
  // "a" and "z", setting "b" gives a, z, b, and setting "a" again drops the old number and appends
  // the boolean, giving z, b, a.
  Bytes array = B({0x08, 0, 0, 0, 2, 0x00, 0x01, 'b', 0x05, 0x00, 0x01, 'a', 0x01, 0x01, 0x00, 0x00, 0x09});
  ecma.metadata->set("a", FrAmf0Any::new_number(1));
  ecma.metadata->set("z", FrAmf0Any::new_number(2));
  ASSERT_EQ(DecodePacket(&ecma, Cat({Str("onMetaData"), array})), 0);
  // The array's keys are set into what the packet holds: a replaced one moves to the end.
  EXPECT_EQ(Keys(ecma.metadata), (std::vector<std::string>{"z", "b", "a"}));
  EXPECT_TRUE(ecma.metadata->get("a")->as_boolean());

  FrOnMetaDataPacket text;
  // A value that is neither object nor array is accepted with return 0 and leaves the metadata
  // empty, so success does not promise any properties.
  ASSERT_EQ(DecodePacket(&text, Cat({Str("onMetaData"), Str("x")})), 0);
  EXPECT_EQ(text.metadata->count(), 0);

  FrOnMetaDataPacket other_name;
  // The name is stored without being checked, so the caller has to look at it before treating the
  // packet as metadata.
  ASSERT_EQ(DecodePacket(&other_name, Cat({Str("onCuePoint"), Object({})})), 0);
  EXPECT_EQ(other_name.name, "onCuePoint");

  FrLogRecorder log;
  FrOnMetaDataPacket no_name;
  EXPECT_EQ(DecodePacket(&no_name, Object({})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "decode metadata name failed. ret=2003");
  FrOnMetaDataPacket no_second_name;
  // After "@setDataFrame" a second name is required. The object in its place fails with the same
  // message as a missing first name, so the log does not tell the two apart.
  EXPECT_EQ(DecodePacket(&no_second_name, Cat({Str("@setDataFrame"), Object({})})), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "decode metadata name failed. ret=2003");
  FrOnMetaDataPacket no_value;
  EXPECT_EQ(DecodePacket(&no_value, Str("onMetaData")), ERROR_AMF0_DECODE);
  EXPECT_EQ(log.Texts("error").back(), "decode metadata metadata failed. ret=2003");
}

}  // namespace
