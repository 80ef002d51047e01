// Wire records of the framed message protocol against vectors made from the tables, and the
// bounds of the functions that need no peer.
#include "share/net_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "peers/hub_control.h"

using hub::Le16;
using hub::Le32;
using hub::PutAt;
using hub::Unhex;

namespace {

// Copies the record's memory as it lies, padding included, so comparing the result checks the size
// as well as the offsets: a single byte of padding would make the string longer.
template <typename T>
std::string BytesOf(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
}

TEST(NetRecords, HeaderFieldsAreLittleEndianAndSigned) {
  MsgHeader h{};
  h.dwSeq = 0x01020304;
  h.dwLength = 0x20;
  h.nTimeStamp = -1;
  h.sType = NETMSG_VIDEO;
  h.sFlags = -2;
  EXPECT_EQ(Unhex("04030201 20000000 ffffffff 0400 feff"), BytesOf(h));
}

TEST(NetRecords, BlocksPutEachFieldAtItsOffset) {
  ConnectParam param{};
  std::strcpy(param.szHost, "10.0.0.7");
  // A value above 0xFFFF shows that this port takes four bytes; sixteen bits would keep only
  // 0x1F90.
  param.nPort = 0x00011F90;
  std::strcpy(param.szUser, "op");
  std::strcpy(param.szPassword, "pw");
  std::strcpy(param.szStream, "cam");
  std::string expected(228, '\0');
  PutAt(&expected, 0, "10.0.0.7");
  PutAt(&expected, 32, Le32(0x00011F90));
  PutAt(&expected, 36, "op");
  PutAt(&expected, 68, "pw");
  PutAt(&expected, 100, "cam");
  EXPECT_EQ(expected, BytesOf(param));

  LoginReply3 reply3{};
  reply3.sStatus = -1;
  reply3.wUdpPort = 0xABCD;
  std::strcpy(reply3.struInfo3.szUser, "u");
  std::strcpy(reply3.struInfo3.szPassword, "p");
  StreamInfo& info = reply3.struInfo3.struStreamInfo;
  std::strcpy(info.szStreamName, "s");
  info.cAudioCodec = -1;
  info.cVideoCodec = 0;
  info.byAudioExtraLen = 2;
  info.byVideoExtraLen = 255;
  info.byAudioExtra[0] = 0x12;
  info.byVideoExtra[255] = 0xEE;
  // 584 is the 68 bytes before the stream block plus its 516: a 128-byte name, four single bytes,
  // 128 bytes of audio extra and 256 of video extra. Index 255 is therefore the record's last
  // byte, at 68 + 515 = 583.
  expected.assign(584, '\0');
  PutAt(&expected, 0, Le16(0xFFFF));
  PutAt(&expected, 2, Le16(0xABCD));
  PutAt(&expected, 4, "u");
  PutAt(&expected, 36, "p");
  PutAt(&expected, 68, "s");
  PutAt(&expected, 68 + 128, Unhex("ff 00 02 ff 12"));
  PutAt(&expected, 68 + 515, Unhex("ee"));
  EXPECT_EQ(expected, BytesOf(reply3));

  LoginReply2 reply2{};
  reply2.byStatus = 1;
  reply2.struStreamInfo = info;
  expected.assign(517, '\0');
  PutAt(&expected, 0, Unhex("01"));
  PutAt(&expected, 1, BytesOf(info));
  EXPECT_EQ(expected, BytesOf(reply2));

  RecvReport report{};
  std::strcpy(report.szStreamName, "cam");
  report.dwRecvCount = 3;
  report.dwLostCount = 0x01000002;
  expected.assign(136, '\0');
  PutAt(&expected, 0, "cam");
  PutAt(&expected, 128, Unhex("03000000 02000001"));
  EXPECT_EQ(expected, BytesOf(report));
}

TEST(NetMediaHeader, NameAndTerminatorFollowTheHeader) {
  char buffer[64];
  std::memset(buffer, 0x55, sizeof(buffer));
  int headerLength = 0;
  EXPECT_EQ(0, Net_BuildVideoHeader(buffer, 12345, "cam", 6, &headerLength));
  EXPECT_EQ(20, headerLength);
  // The length counts what follows the sixteen fixed bytes: the name with its NUL, 4, plus the
  // payload, 6, gives 0x0a. The 0x55 fill shows that the zero fields are really written and that
  // byte 20 is left alone.
  EXPECT_EQ(Unhex("00000000 0a000000 00000000 0400 0000 63616d00"), std::string(buffer, 20));
  EXPECT_EQ(0x55, static_cast<unsigned char>(buffer[20]));

  // An empty name still sends its NUL, so the length is 1 without any payload and the header takes
  // 17 bytes.
  EXPECT_EQ(0, Net_BuildAudioHeader(buffer, 0, "", 0, &headerLength));
  EXPECT_EQ(17, headerLength);
  EXPECT_EQ(Unhex("00000000 01000000 00000000 0300 0000 00"), std::string(buffer, 17));
}

TEST(StrCopyField, FindsTheTerminatorWithinTheSmallerBound) {
  struct Case {
    size_t nameLength;  // characters before the NUL in the source
    DWORD srcLength;
    DWORD dstSize;
    int expected;
  };
  // A copy succeeds when the NUL's index is below both srcLength and dstSize - 1: index 3 fits
  // size 5 but not size 4. Size 0 must fail too, although an unsigned 0 - 1 would wrap to a huge
  // bound.
  const Case cases[] = {
      {126, 200, 128, 1},  // the longest name a 128-byte field accepts
      {127, 200, 128, 0},  // its NUL is the 128th byte: not searched
      {0, 1, 128, 1},
      {5, 5, 128, 0},      // the NUL lies beyond the source length
      {5, 6, 128, 1},
      {3, 10, 5, 1},
      {3, 10, 4, 0},
      {0, 10, 1, 0},       // a 1-byte field leaves nothing to search
      {0, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "name " << c.nameLength << " src " << c.srcLength << " dst " << c.dstSize);
    std::string src(c.nameLength, 'n');
    src.push_back('\0');
    src.resize(256, 'z');
    std::string dst(256, '#');
    EXPECT_EQ(c.expected, Str_CopyField(src.data(), c.srcLength, &dst[0], c.dstSize));
    if (c.expected) {
      // The '#' after the NUL shows that the copy ends there and does not clear the rest of the
      // field, unlike Net_CopyText.
      EXPECT_EQ(std::string(c.nameLength, 'n') + '\0' + '#', dst.substr(0, c.nameLength + 2));
    } else {
      EXPECT_EQ(std::string(256, '#'), dst);
    }
  }
}

TEST(NetCopyText, CutsAtEitherBoundAndZeroFillsTheField) {
  char field[8];
  std::memset(field, '#', sizeof(field));
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  // The source holds no NUL, so only its length of 4 ends the read.
  Net_CopyText(field, sizeof(field), unterminated, sizeof(unterminated));
  EXPECT_EQ(std::string("abcd\0\0\0\0", 8), std::string(field, 8));

  Net_CopyText(field, sizeof(field), "0123456789", 64);
  EXPECT_EQ(std::string("0123456\0", 8), std::string(field, 8));

  // A null source counts as empty text, and what the previous call left in the field must still be
  // cleared.
  Net_CopyText(field, sizeof(field), nullptr, 64);
  EXPECT_EQ(std::string(8, '\0'), std::string(field, 8));
}

}  // namespace
