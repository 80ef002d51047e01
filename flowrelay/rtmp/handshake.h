#pragma once

class IFrProtocolReaderWriter;

// Block sizes of the plain handshake: C0 and C1, S0 S1 and S2, and C2.
constexpr int FR_HANDSHAKE_C0C1_SIZE = 1537;
constexpr int FR_HANDSHAKE_S0S1S2_SIZE = 3073;
constexpr int FR_HANDSHAKE_C2_SIZE = 1536;

// The three blocks of one handshake. Each is read or created at most once; a later call finds
// it present and returns 0.
class FrHandshakeBytes {
 public:
  FrHandshakeBytes();
  virtual ~FrHandshakeBytes();

  FrHandshakeBytes(const FrHandshakeBytes&) = delete;
  FrHandshakeBytes& operator=(const FrHandshakeBytes&) = delete;

  virtual int read_c0c1(IFrProtocolReaderWriter* io);
  virtual int read_s0s1s2(IFrProtocolReaderWriter* io);
  virtual int read_c2(IFrProtocolReaderWriter* io);
  virtual int create_c0c1();
  // S1 carries the time and four zero bytes; S2 is a copy of c1 when one is given (may be NULL).
  virtual int create_s0s1s2(const char* c1);
  virtual int create_c2();

  char* c0c1;
  char* s0s1s2;
  char* c2;
};

class FrSimpleHandshake {
 public:
  FrSimpleHandshake();
  virtual ~FrSimpleHandshake();
  virtual int handshake_as_server(FrHandshakeBytes* hs_bytes, IFrProtocolReaderWriter* io);
  virtual int handshake_as_client(FrHandshakeBytes* hs_bytes, IFrProtocolReaderWriter* io);
};

// The digest handshake is not available here: both sides report
// ERROR_COMPLEX_HANDSHAKE_UNAVAILABLE without touching the connection, so that the caller
// goes on with the plain one.
class FrComplexHandshake {
 public:
  FrComplexHandshake();
  virtual ~FrComplexHandshake();
  virtual int handshake_as_server(FrHandshakeBytes* hs_bytes, IFrProtocolReaderWriter* io);
  virtual int handshake_as_client(FrHandshakeBytes* hs_bytes, IFrProtocolReaderWriter* io);
};
