/*
 * Drives the client library's C interface for AMF0 values and compares its results with bytes
 * built independently by the amf0_bytes helpers. Raw pointers from the library go into a Value,
 * which frees them through fr_amf0_delete, while values put into a container are handed over
 * without one. Decode and Encode wrap the byte calls, so a round trip is Encode of a decoded
 * value, or Decode of an encoded one. The tests go from decoding and malformed input to building,
 * encoding limits, conversion, text dumps and kind checks.
 */
#include "flowrelay/rtmp_lib_amf0.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/rtmp/amf0_bytes.h"

namespace {

using amf0_bytes::B;
using amf0_bytes::Bytes;
using amf0_bytes::Cat;
using amf0_bytes::Num;
using amf0_bytes::Object;
using amf0_bytes::Str;

struct Deleter {
  void operator()(FrAmf0Any* value) const { fr_amf0_delete(value); }
};
using Value = std::unique_ptr<FrAmf0Any, Deleter>;

// Decodes from an exact-size copy, so that a read past the bytes is an overrun the sanitizer sees.
Value Decode(const Bytes& bytes, int* nparsed) {
  // An empty input is passed as a definite null with size 0, since data() of an empty vector may
  // be either null or not.
  Bytes copy(bytes);
  return Value(fr_amf0_decode_bytes(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()), nparsed));
}

Bytes Encode(FrAmf0Any* value) {
  // The size is asked first and the buffer made exactly that long, so the encoder must fit the
  // size the library itself announced.
  Bytes out(static_cast<size_t>(fr_amf0_encoded_size(value)));
  EXPECT_EQ(fr_amf0_encode_into(value, out.data(), static_cast<int>(out.size())), 0);
  return out;
}

std::string Dump(FrAmf0Any* value) {
  // The two outputs for text and length are optional. The returned text is an array the caller
  // frees with delete[], so it is copied into the string before that.
  char* text = fr_amf0_dump_text(value, nullptr, nullptr);
  std::string out(text);
  delete[] text;
  return out;
}

TEST(LibAmf0, DecodesOneValueAndTellsItsSize) {
  int nparsed = -1;
  // Only the first value is taken: a string is 1 marker byte, 2 length bytes and 10 characters, so
  // 13 bytes are consumed and the number behind it stays unread.
  Value name = Decode(Cat({Str("onMetaData"), Num(2)}), &nparsed);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(nparsed, 13);
  EXPECT_TRUE(fr_amf0_any_is_string(name.get()));
  EXPECT_STREQ(fr_amf0_any_string_value(name.get()), "onMetaData");

  const Bytes object = Object({{"width", Num(320)}, {"live", B({0x01, 0x01})}, {"none", B({0x05})}});
  Value decoded = Decode(object, &nparsed);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(nparsed, static_cast<int>(object.size()));
  ASSERT_TRUE(fr_amf0_any_is_object(decoded.get()));
  ASSERT_EQ(fr_amf0_object_count(decoded.get()), 3);
  EXPECT_STREQ(fr_amf0_object_key_at(decoded.get(), 0), "width");
  EXPECT_EQ(fr_amf0_any_number_value(fr_amf0_object_value_at(decoded.get(), 0)), 320.0);
  EXPECT_TRUE(fr_amf0_any_boolean_value(fr_amf0_object_get(decoded.get(), "live")));
  EXPECT_TRUE(fr_amf0_any_is_null(fr_amf0_object_get(decoded.get(), "none")));
  // A name that is not there gives a null pointer, which differs from "none", whose value exists
  // and is an AMF0 null.
  EXPECT_EQ(fr_amf0_object_get(decoded.get(), "height"), nullptr);
  // Encoding gives back the very bytes that were decoded, so the order of the properties survives
  // the round trip.
  EXPECT_EQ(Encode(decoded.get()), object);

  // The consumed size is optional, so null is accepted in its place.
  Value number = Decode(Num(-0.5), nullptr);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(fr_amf0_any_number_value(number.get()), -0.5);
}

TEST(LibAmf0, BytesThatHoldNoValueGiveNull) {
  const std::vector<Bytes> cases = {
      {},                                  // no data
      B({0x0F, 0x00}),                     // a marker nobody knows
      B({0x02, 0x00, 0x0A, 'o', 'n'}),     // a string cut short
      B({0x03, 0x00, 0x01, 'x', 0x00}),    // an object cut inside a number
      B({0x00, 0x40}),                     // a number cut short
  };
  FrLogRecorder log;
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(i);
    // Starting from -1 shows that a failed decode itself writes 0, rather than leaving the
    // caller's number alone.
    int nparsed = -1;
    EXPECT_EQ(Decode(cases[i], &nparsed), nullptr);
    EXPECT_EQ(nparsed, 0);
  }
  EXPECT_EQ(fr_amf0_decode_bytes(nullptr, 0, nullptr), nullptr);
}

TEST(LibAmf0, BuildsAndEncodesContainers) {
  Value object(fr_amf0_new_object());
  fr_amf0_object_put(object.get(), "app", fr_amf0_new_string("live"));
  fr_amf0_object_put(object.get(), "fps", fr_amf0_new_number(25));
  // Putting "app" again replaces its value, so three puts leave two properties, in the order
  // "fps", "app".
  fr_amf0_object_put(object.get(), "app", fr_amf0_new_string("vod"));
  ASSERT_EQ(fr_amf0_object_count(object.get()), 2);
  // A name set again moves to the end.
  EXPECT_STREQ(fr_amf0_object_key_at(object.get(), 0), "fps");
  EXPECT_STREQ(fr_amf0_any_string_value(fr_amf0_object_value_at(object.get(), 1)), "vod");
  EXPECT_EQ(Encode(object.get()), Object({{"fps", Num(25)}, {"app", Str("vod")}}));
  // The pointer from fr_amf0_object_get refers to the value inside the object, so the change shows
  // in the next lookup.
  fr_amf0_any_set_number(fr_amf0_object_get(object.get(), "fps"), 30);
  EXPECT_EQ(fr_amf0_any_number_value(fr_amf0_object_get(object.get(), "fps")), 30.0);
  fr_amf0_object_erase_all(object.get());
  EXPECT_EQ(fr_amf0_object_count(object.get()), 0);
  EXPECT_EQ(Encode(object.get()), Object({}));

  Value list(fr_amf0_new_strict_array());
  fr_amf0_strict_push(list.get(), fr_amf0_new_number(1));
  fr_amf0_strict_push(list.get(), fr_amf0_new_string("b"));
  ASSERT_EQ(fr_amf0_strict_count(list.get()), 2);
  EXPECT_TRUE(fr_amf0_any_is_number(fr_amf0_strict_at(list.get(), 0)));
  EXPECT_STREQ(fr_amf0_any_string_value(fr_amf0_strict_at(list.get(), 1)), "b");
  // The array's marker and 4-byte count take 5 bytes, the number 9, and the one-letter string 1 +
  // 2 + 1 = 4.
  EXPECT_EQ(fr_amf0_encoded_size(list.get()), 5 + 9 + 4);
  EXPECT_EQ(Encode(list.get()), Cat({B({0x0A, 0, 0, 0, 2}), Num(1), Str("b")}));

  Value ecma(fr_amf0_new_ecma_array());
  fr_amf0_ecma_put(ecma.get(), "width", fr_amf0_new_number(320));
  // release() gives up the test's ownership of the array, so only the ECMA array refers to it from
  // here on and list is null.
  fr_amf0_ecma_put(ecma.get(), "list", list.release());
  ASSERT_EQ(fr_amf0_ecma_count(ecma.get()), 2);
  EXPECT_STREQ(fr_amf0_ecma_key_at(ecma.get(), 1), "list");
  EXPECT_TRUE(fr_amf0_any_is_strict_array(fr_amf0_ecma_value_at(ecma.get(), 1)));
  EXPECT_EQ(fr_amf0_any_number_value(fr_amf0_ecma_get(ecma.get(), "width")), 320.0);
  EXPECT_EQ(fr_amf0_ecma_get(ecma.get(), "height"), nullptr);
  int nparsed = 0;
  Value again = Decode(Encode(ecma.get()), &nparsed);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(fr_amf0_is_ecma_array(again.get()));
  EXPECT_EQ(nparsed, fr_amf0_encoded_size(ecma.get()));
  // Equal dumps compare the names and the nested values too, which the kind and size checks above
  // don't reach.
  EXPECT_EQ(Dump(again.get()), Dump(ecma.get()));
}

TEST(LibAmf0, EncodingIntoTooSmallABufferFails) {
  Value text(fr_amf0_new_string("onMetaData"));
  // One byte less than the 13 that the string needs.
  Bytes small(12);
  FrLogRecorder log;
  EXPECT_EQ(fr_amf0_encode_into(text.get(), small.data(), 12), ERROR_AMF0_ENCODE);
  // A null buffer of size 0 is refused with a different error than a buffer that is merely too
  // small.
  EXPECT_EQ(fr_amf0_encode_into(text.get(), nullptr, 0), ERROR_STREAM_ATTACH);
  EXPECT_FALSE(log.Texts("error").empty());
}

TEST(LibAmf0, EcmaArrayBecomesAnObjectOfCopies) {
  Value ecma(fr_amf0_new_ecma_array());
  fr_amf0_ecma_put(ecma.get(), "width", fr_amf0_new_number(320));
  fr_amf0_ecma_put(ecma.get(), "height", fr_amf0_new_number(240));
  Value object(fr_amf0_ecma_to_object(ecma.get()));
  ASSERT_TRUE(fr_amf0_any_is_object(object.get()));
  ASSERT_EQ(fr_amf0_object_count(object.get()), 2);
  EXPECT_STREQ(fr_amf0_object_key_at(object.get(), 0), "width");
  EXPECT_STREQ(fr_amf0_object_key_at(object.get(), 1), "height");
  // Different addresses show that the object holds its own values. Setting its height to 480 below
  // must therefore leave the ECMA array's 240 as it was.
  EXPECT_NE(fr_amf0_object_value_at(object.get(), 0), fr_amf0_ecma_value_at(ecma.get(), 0));
  fr_amf0_any_set_number(fr_amf0_object_value_at(object.get(), 1), 480);
  EXPECT_EQ(fr_amf0_ecma_count(ecma.get()), 2);
  EXPECT_EQ(fr_amf0_any_number_value(fr_amf0_ecma_get(ecma.get(), "height")), 240.0);
}

TEST(LibAmf0, DumpText) {
  Value object(fr_amf0_new_object());
  fr_amf0_object_put(object.get(), "app", fr_amf0_new_string("live"));
  char* data = nullptr;
  int size = 0;
  char* text = fr_amf0_dump_text(object.get(), &data, &size);
  // The returned pointer and the one stored in data are the same array, so it is freed once. The
  // size leaves out the terminating zero.
  EXPECT_EQ(text, data);
  EXPECT_STREQ(text, "Object (1 items)\n    Property 'app' String live\n");
  EXPECT_EQ(size, static_cast<int>(std::strlen(text)));
  delete[] text;

  // Both outputs start with something other than null and 0, so the checks below prove that
  // dumping a null value resets them.
  data = reinterpret_cast<char*>(&size);
  size = 7;
  EXPECT_EQ(fr_amf0_dump_text(nullptr, &data, &size), nullptr);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
  fr_amf0_delete(nullptr);
}

// EXPECT_DEATH runs its statement in a child process, so number and object stay usable from one
// check to the next. The expected texts are regular expressions, hence the escaped parentheses. An
// object and an ECMA array don't stand in for each other, though both hold named values.
TEST(LibAmf0DeathTest, ContainerAccessorsAssertTheirKind) {
  Value number(fr_amf0_new_number(1));
  Value object(fr_amf0_new_object());
  EXPECT_DEATH(fr_amf0_object_count(number.get()), "any->is_object\\(\\)");
  EXPECT_DEATH(fr_amf0_object_put(number.get(), "x", nullptr), "any->is_object\\(\\)");
  EXPECT_DEATH(fr_amf0_ecma_count(object.get()), "any->is_ecma_array\\(\\)");
  EXPECT_DEATH(fr_amf0_strict_push(object.get(), nullptr), "any->is_strict_array\\(\\)");
  EXPECT_DEATH(fr_amf0_ecma_to_object(object.get()), "fr_amf0_is_ecma_array\\(ecma_arr\\)");
  EXPECT_DEATH(fr_amf0_any_string_value(number.get()), "p != 0");
}

}  // namespace
