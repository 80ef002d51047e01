#include "flowrelay/rtmp/handshake.h"

#include <cstdint>
#include <cstring>
#include <ctime>

#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "flowrelay/rtmp/transport.h"

namespace {

// Seconds since 1970, as the low 32 bits the blocks carry.
int handshake_time() { return static_cast<int>(static_cast<uint32_t>(std::time(nullptr))); }

// A block that could not be read whole is dropped, so that a retry reads it again.
int read_block(IFrProtocolReaderWriter* io, char** block, int size) {
  if (*block) return 0;
  *block = new char[size];
  int64_t nsize = 0;
  int ret = io->read_fully(*block, size, &nsize);
  if (ret != 0) {
    delete[] * block;
    *block = nullptr;
  }
  return ret;
}

}  // namespace

FrHandshakeBytes::FrHandshakeBytes() : c0c1(nullptr), s0s1s2(nullptr), c2(nullptr) {}

FrHandshakeBytes::~FrHandshakeBytes() {
  delete[] c0c1;
  delete[] s0s1s2;
  delete[] c2;
}

int FrHandshakeBytes::read_c0c1(IFrProtocolReaderWriter* io) {
  int ret = read_block(io, &c0c1, FR_HANDSHAKE_C0C1_SIZE);
  if (ret != 0) fr_warn("read c0c1 failed. ret=%d", ret);
  return ret;
}

int FrHandshakeBytes::read_s0s1s2(IFrProtocolReaderWriter* io) {
  int ret = read_block(io, &s0s1s2, FR_HANDSHAKE_S0S1S2_SIZE);
  if (ret != 0) fr_warn("read s0s1s2 failed. ret=%d", ret);
  return ret;
}

int FrHandshakeBytes::read_c2(IFrProtocolReaderWriter* io) {
  int ret = read_block(io, &c2, FR_HANDSHAKE_C2_SIZE);
  if (ret != 0) fr_warn("read c2 failed. ret=%d", ret);
  return ret;
}

int FrHandshakeBytes::create_c0c1() {
  if (c0c1) return 0;
  c0c1 = new char[FR_HANDSHAKE_C0C1_SIZE];
  fr_fill_random_bytes(c0c1, FR_HANDSHAKE_C0C1_SIZE);

  FrStream stream;
  int ret = stream.attach(c0c1, 9);
  if (ret != 0) return ret;
  stream.write_int8(3);
  stream.write_int32_be(handshake_time());
  stream.write_int32_be(0);
  return 0;
}

int FrHandshakeBytes::create_s0s1s2(const char* c1) {
  if (s0s1s2) return 0;
  s0s1s2 = new char[FR_HANDSHAKE_S0S1S2_SIZE];
  fr_fill_random_bytes(s0s1s2, FR_HANDSHAKE_S0S1S2_SIZE);

  FrStream stream;
  int ret = stream.attach(s0s1s2, 9);
  if (ret != 0) return ret;
  stream.write_int8(3);
  stream.write_int32_be(handshake_time());
  // S1 bytes 4 to 7 stay zero: clients (ffmpeg, librtmp, nginx's relay) take a non-zero byte 4
  // for a server version that announces the digest handshake, look for a digest in S1 and drop
  // the connection when there is none. The client's time comes back in S2, its C1 echoed.
  stream.write_int32_be(0);
  if (c1) std::memcpy(s0s1s2 + FR_HANDSHAKE_C0C1_SIZE, c1, FR_HANDSHAKE_C2_SIZE);
  return 0;
}

int FrHandshakeBytes::create_c2() {
  if (c2) return 0;
  c2 = new char[FR_HANDSHAKE_C2_SIZE];
  fr_fill_random_bytes(c2, FR_HANDSHAKE_C2_SIZE);

  FrStream stream;
  int ret = stream.attach(c2, 8);
  if (ret != 0) return ret;
  stream.write_int32_be(handshake_time());
  // C2 echoes the time of the server's S1 when there is one.
  if (s0s1s2) stream.write_from(s0s1s2 + 1, 4);
  return 0;
}

FrSimpleHandshake::FrSimpleHandshake() = default;
FrSimpleHandshake::~FrSimpleHandshake() = default;

int FrSimpleHandshake::handshake_as_server(FrHandshakeBytes* hs_bytes, IFrProtocolReaderWriter* io) {
  int ret = hs_bytes->read_c0c1(io);
  if (ret != 0) return ret;

  if (hs_bytes->c0c1[0] != 0x03) {
    ret = ERROR_HANDSHAKE_NOT_PLAIN;
    fr_warn("only support rtmp plain text. ret=%d", ret);
    return ret;
  }

  ret = hs_bytes->create_s0s1s2(hs_bytes->c0c1 + 1);
  if (ret != 0) return ret;
  ret = io->write(hs_bytes->s0s1s2, FR_HANDSHAKE_S0S1S2_SIZE, nullptr);
  if (ret != 0) {
    fr_warn("simple handshake send s0s1s2 failed. ret=%d", ret);
    return ret;
  }

  ret = hs_bytes->read_c2(io);
  if (ret != 0) return ret;

  fr_trace("simple handshake success.");
  return 0;
}

int FrSimpleHandshake::handshake_as_client(FrHandshakeBytes* hs_bytes, IFrProtocolReaderWriter* io) {
  int ret = hs_bytes->create_c0c1();
  if (ret != 0) return ret;
  ret = io->write(hs_bytes->c0c1, FR_HANDSHAKE_C0C1_SIZE, nullptr);
  if (ret != 0) {
    fr_warn("write c0c1 failed. ret=%d", ret);
    return ret;
  }

  ret = hs_bytes->read_s0s1s2(io);
  if (ret != 0) return ret;

  if (hs_bytes->s0s1s2[0] != 0x03) {
    ret = ERROR_HANDSHAKE_PLAIN_REQUIRED;
    fr_warn("handshake failed, plain text required. ret=%d", ret);
    return ret;
  }

  ret = hs_bytes->create_c2();
  if (ret != 0) return ret;
  // The C2 sent is the server's S1.
  std::memcpy(hs_bytes->c2, hs_bytes->s0s1s2 + 1, FR_HANDSHAKE_C2_SIZE);
  ret = io->write(hs_bytes->c2, FR_HANDSHAKE_C2_SIZE, nullptr);
  if (ret != 0) {
    fr_warn("simple handshake write c2 failed. ret=%d", ret);
    return ret;
  }

  fr_trace("simple handshake success.");
  return 0;
}

FrComplexHandshake::FrComplexHandshake() = default;
FrComplexHandshake::~FrComplexHandshake() = default;

int FrComplexHandshake::handshake_as_server(FrHandshakeBytes*, IFrProtocolReaderWriter*) {
  fr_trace("directly use simple handshake for ssl disabled.");
  return ERROR_COMPLEX_HANDSHAKE_UNAVAILABLE;
}

int FrComplexHandshake::handshake_as_client(FrHandshakeBytes*, IFrProtocolReaderWriter*) {
  return ERROR_COMPLEX_HANDSHAKE_UNAVAILABLE;
}
