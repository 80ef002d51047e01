/*
 * Checks the AMF0 encoder and decoder against hand-written bytes and recorded peer messages.
 * Values are built with the FrAmf0Any makers or decoded from bytes, then run through Encode,
 * Decode and Dump, which the tests share. Value is the owning pointer, so whatever a maker or a
 * decode returns raw is wrapped in it or handed to a container. Failure tests put an FrLogRecorder
 * in scope before the failing call and compare both the return code and the error lines. The later
 * tests cover limits on depth, value count, text length and integer range, and end with the
 * assertions that stop the process.
 */
#include "flowrelay/rtmp/amf0.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/rtmp_fixtures.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0_bytes.h"

namespace {

using amf0_bytes::B;
using amf0_bytes::Bytes;
using amf0_bytes::Cat;
using amf0_bytes::Keys;
using amf0_bytes::Str;
using Value = std::unique_ptr<FrAmf0Any>;

// Encodes into a buffer of exactly encoded_size bytes; the whole buffer must be written.
Bytes Encode(FrAmf0Any* value) {
  // The buffer is exactly as large as encoded_size says. If that size is too small the encode
  // below fails for lack of room, and if it is too large the offset check fails, so each use of
  // this helper also tests encoded_size.
  Bytes out(static_cast<size_t>(value->encoded_size()));
  FrStream s;
  EXPECT_EQ(s.attach(out.data(), static_cast<int>(out.size())), 0);
  EXPECT_EQ(fr_amf0_encode_any(&s, value), 0);
  EXPECT_EQ(s.offset(), static_cast<int>(out.size()));
  return out;
}

// Decodes one value of any kind from an exact-size copy, so that an overrun is caught.
Value Decode(const Bytes& bytes, int* ret = nullptr, int* consumed = nullptr) {
  Bytes copy(bytes);
  FrStream s;
  // An empty input leaves the stream unattached, and the decoder then meets it as a stream with no
  // bytes.
  if (!copy.empty()) {
    EXPECT_EQ(s.attach(copy.data(), static_cast<int>(copy.size())), 0);
  }
  FrAmf0Any* value = nullptr;
  int r = fr_amf0_decode_any(&s, &value);
  if (ret) *ret = r;
  if (consumed) *consumed = s.offset();
  // The pointer is null when the decode failed, so callers that expect a value must check ret or
  // the Value before they dereference it.
  return Value(value);
}

// Builds an object whose properties stand in the order given. The raw pointers in the list pass to
// the object and the returned Value owns the whole tree, so the caller must not keep another owner
// for any of them.
Value Obj(std::initializer_list<std::pair<const char*, FrAmf0Any*>> properties) {
  FrAmf0Object* o = FrAmf0Any::new_object();
  for (auto& p : properties) o->set(p.first, p.second);
  return Value(o);
}

// dump_text returns an array from new[], which the caller must free with delete[]; the text is
// copied out first. The size is passed on only if the caller asks for it.
std::string Dump(FrAmf0Any* value, int* size = nullptr) {
  char* text = value->dump_text(nullptr, size);
  std::string out(text);
  delete[] text;
  return out;
}

// One kind of value beside its expected wire form. A function makes the value because an
// initializer list copies its elements and a unique_ptr cannot be copied; it also gives each use a
// fresh value.
struct Vector {
  const char* name;
  std::function<Value()> make;
  Bytes bytes;
};

std::vector<Vector> Vectors() {
  return {
      {"number 1.0", [] { return Value(FrAmf0Any::new_number(1.0)); }, B({0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"number -2.5", [] { return Value(FrAmf0Any::new_number(-2.5)); }, B({0x00, 0xC0, 0x04, 0, 0, 0, 0, 0, 0})},
      {"boolean true", [] { return Value(FrAmf0Any::new_boolean(true)); }, B({0x01, 0x01})},
      {"boolean false", [] { return Value(FrAmf0Any::new_boolean(false)); }, B({0x01, 0x00})},
      {"string", [] { return Value(FrAmf0Any::new_string("live")); }, Str("live")},
      {"empty string", [] { return Value(FrAmf0Any::new_string("")); }, B({0x02, 0x00, 0x00})},
      {"null", [] { return Value(FrAmf0Any::new_null()); }, B({0x05})},
      {"undefined", [] { return Value(FrAmf0Any::new_undefined()); }, B({0x06})},
      {"object end", [] { return Value(FrAmf0Any::new_object_end()); }, B({0x00, 0x00, 0x09})},
      {"date", [] { return Value(FrAmf0Any::new_date(0x0102)); }, B({0x0B, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0, 0})},
      {"empty object", [] { return Value(FrAmf0Any::new_object()); }, B({0x03, 0x00, 0x00, 0x09})},
      {"object of null and undefined",
       [] {
         return Obj({{"a", FrAmf0Any::new_null()}, {"b", FrAmf0Any::new_undefined()}});
       },
       B({0x03, 0x00, 0x01, 'a', 0x05, 0x00, 0x01, 'b', 0x06, 0x00, 0x00, 0x09})},
      {"nested object",
       [] {
         // release() gives up the inner Value's ownership before the outer object takes the
         // pointer. With get() instead, both the temporary and the object would delete the inner
         // object.
         return Obj({{"o", Obj({{"n", FrAmf0Any::new_number(0)}}).release()}});
       },
       Cat({B({0x03, 0x00, 0x01, 'o', 0x03, 0x00, 0x01, 'n', 0x00, 0, 0, 0, 0, 0, 0, 0, 0}),
            B({0x00, 0x00, 0x09, 0x00, 0x00, 0x09})})},
      {"ECMA array built here writes count 0",
       [] {
         // set() leaves wire_count at 0, so the four count bytes are zero although one property
         // follows. The closing 00 00 09 marks the end of the properties, whatever the count says.
         FrAmf0EcmaArray* a = FrAmf0Any::new_ecma_array();
         a->set("k", FrAmf0Any::new_boolean(true));
         return Value(a);
       },
       B({0x08, 0, 0, 0, 0, 0x00, 0x01, 'k', 0x01, 0x01, 0x00, 0x00, 0x09})},
      {"strict array writes its element count",
       [] {
         // append() raises wire_count with each element, here to 3. A strict array has no end
         // marker, so the count is what tells a reader where it stops.
         FrAmf0StrictArray* a = FrAmf0Any::new_strict_array();
         a->append(FrAmf0Any::new_null());
         a->append(FrAmf0Any::new_string("x"));
         a->append(FrAmf0Any::new_boolean(false));
         return Value(a);
       },
       Cat({B({0x0A, 0, 0, 0, 3, 0x05}), Str("x"), B({0x01, 0x00})})},
  };
}

// Each vector is tested in both directions. The decoded value is compared with the made one
// through its marker, its re-encoded bytes and its dump, which together cover nested contents as
// well.
TEST(Amf0, EveryKindEncodesToItsVectorAndDecodesBack) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    Value made = v.make();
    EXPECT_EQ(made->encoded_size(), static_cast<int>(v.bytes.size()));
    EXPECT_EQ(Encode(made.get()), v.bytes);

    int ret = -1;
    int consumed = 0;
    Value decoded = Decode(v.bytes, &ret, &consumed);
    // Stops here on failure, since decoded would be null and is dereferenced below.
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(consumed, static_cast<int>(v.bytes.size()));
    EXPECT_EQ(decoded->marker, made->marker);
    EXPECT_EQ(Encode(decoded.get()), v.bytes);
    EXPECT_EQ(Dump(decoded.get()), Dump(made.get()));
  }
}

TEST(Amf0, DecodedValuesCarryTheirFields) {
  // 40 9E holds the exponent 0x409, which is 1033 and so means 2 to the 10th, and the fraction
  // .875: 1.875 times 1024 is 1920.
  Value n = Decode(B({0x00, 0x40, 0x9E, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(n->as_number(), 1920.0);
  EXPECT_TRUE(Decode(B({0x01, 0x7F}))->as_boolean());                 // any byte but 0 is true...
  EXPECT_EQ(Encode(Decode(B({0x01, 0x7F})).get()), B({0x01, 0x01}));  // ...and is written back as 1

  // Date bytes are carried unconverted, and the time zone is signed.
  Value d = Decode(B({0x0B, 0x41, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFE}));
  // The eight bytes are read as one big-endian 64-bit integer, not as the double that AMF0 puts
  // there. FF FE is then a signed 16-bit zone, -2, and must come back as the same two bytes.
  EXPECT_EQ(d->as_date(), 0x4102030405060708LL);
  EXPECT_EQ(d->as_time_zone(), -2);
  EXPECT_EQ(Encode(d.get()), B({0x0B, 0x41, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFE}));

  // A long utf8: the length is unsigned.
  Bytes big = Cat({B({0x02, 0x80, 0x00}), Bytes(32768, 'z')});
  // The length bytes 80 00 mean 32768. Read as a signed 16-bit number they would be -32768, so
  // this is the shortest length that shows the difference.
  Value s = Decode(big);
  EXPECT_EQ(s->as_string(), std::string(32768, 'z'));
  EXPECT_EQ(Encode(s.get()), big);

  // Bytes inside a string are kept whole, NULs included.
  Value nul = Decode(Cat({Str(std::string("a\0b", 3))}));
  EXPECT_EQ(nul->as_string(), std::string("a\0b", 3));
  // A C string ends at the first NUL, so as_c_string shows only the a of the three bytes that
  // as_string returns.
  EXPECT_STREQ(nul->as_c_string(), "a");
}

// Properties are an ordered list in which set() first takes away an equal name and then adds at
// the end. From a, b, c, setting b gives a, c, b. A null value does only the removal, so it
// changes nothing for the unknown name d.
TEST(Amf0, SettingANameMovesItToTheEndAndNullRemovesIt) {
  Value o = Obj({{"a", FrAmf0Any::new_number(1)}, {"b", FrAmf0Any::new_number(2)}, {"c", FrAmf0Any::new_number(3)}});
  FrAmf0Object* obj = o->as_object();
  obj->set("b", FrAmf0Any::new_string("new"));
  EXPECT_EQ(Keys(obj), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(obj->get("b")->as_string(), "new");
  obj->set("d", nullptr);
  EXPECT_EQ(Keys(obj), (std::vector<std::string>{"a", "c", "b"}));
  obj->set("a", nullptr);
  EXPECT_EQ(Keys(obj), (std::vector<std::string>{"c", "b"}));
  EXPECT_STREQ(obj->key_c_str_at(1), "b");
  // After a is removed the positions close up, so index 0 is now c with the value 3.
  EXPECT_EQ(obj->value_at(0)->as_number(), 3);
  obj->remove("c");
  EXPECT_EQ(Keys(obj), (std::vector<std::string>{"b"}));
  obj->clear();
  EXPECT_EQ(obj->count(), 0);
}

TEST(Amf0, DecodingANameTwiceKeepsTheLaterValueLast) {
  // Properties x=1, y=null, x=true: set() during the decode replaces and moves x.
  Bytes bytes = B({0x03, 0x00, 0x01, 'x',  0x00, 0x3F, 0xF0, 0,    0,    0,    0,    0,   0,
                   0x00, 0x01, 'y',  0x05, 0x00, 0x01, 'x',  0x01, 0x01, 0x00, 0x00, 0x09});
  // The decode meets x, y, x. The second x removes the first and goes to the end, so two
  // properties remain, y then x, and x is the boolean and not the number.
  Value o = Decode(bytes);
  ASSERT_TRUE(o && o->is_object());
  EXPECT_EQ(Keys(o->as_object()), (std::vector<std::string>{"y", "x"}));
  EXPECT_TRUE(o->as_object()->get("x")->as_boolean());
}

// A peer's object of tens of thousands of names, half of them given again: each name ends where
// its last value stood, and reading, copying and removing stay linear in the object's size.
TEST(Amf0, AnObjectOfManyNamesGivenTwiceKeepsEachLastValueInItsPlace) {
  // 40000 names plus 20000 repeats make 60000 properties on the wire, well under the 262144 values
  // that one decode may create, so the value bound does not interfere here.
  const int names = 40000;
  auto name = [](int i) { return "k" + std::to_string(i); };
  Bytes bytes = B({0x03});
  auto append = [&](int i, double value) {
    // The parts are appended in place. Joining with Cat for each property would copy the whole
    // buffer made so far each time, and the set-up itself would become quadratic.
    for (const Bytes& part : {amf0_bytes::Utf8(name(i)), amf0_bytes::Num(value)}) {
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
  };
  // First every name is given its own number, then each even name is given again with the
  // negative. So k4 goes from 4 to -4 and moves behind all the odd names, while k5 keeps 5 and its
  // place.
  for (int i = 0; i < names; i++) append(i, i);
  for (int i = 0; i < names; i += 2) append(i, -i);
  Bytes end = amf0_bytes::ObjectEnd();
  bytes.insert(bytes.end(), end.begin(), end.end());

  Value o = Decode(bytes);
  ASSERT_TRUE(o && o->is_object());
  FrAmf0Object* obj = o->as_object();
  ASSERT_EQ(obj->count(), names);
  // The odd names were given once and keep their first order; the even names follow in the order
  // of their second appearance.
  std::vector<std::string> expected;
  for (int i = 1; i < names; i += 2) expected.push_back(name(i));
  for (int i = 0; i < names; i += 2) expected.push_back(name(i));
  EXPECT_EQ(Keys(obj), expected);
  EXPECT_EQ(obj->get("k4")->as_number(), -4);
  EXPECT_EQ(obj->get("k5")->as_number(), 5);

  // Comparing the encoded bytes checks names, values and order of all 40000 properties at once.
  Value copy(o->clone());
  EXPECT_EQ(Encode(copy.get()), Encode(o.get()));

  // The odd names fill the first half of the list, so removing them takes away exactly the first
  // 20000 expected entries. The rest move up by 20000 places, and a lookup of k4 by name must
  // still find -4 after that.
  for (int i = 1; i < names; i += 2) obj->remove(name(i));
  expected.erase(expected.begin(), expected.begin() + names / 2);
  EXPECT_EQ(Keys(obj), expected);
  EXPECT_EQ(obj->get("k5"), nullptr);
  EXPECT_EQ(obj->get("k4")->as_number(), -4);
}

TEST(Amf0, TypedLookupsAnswerOnlyForTheirKind) {
  Value o = Obj({{"fpad", FrAmf0Any::new_boolean(false)},
                 {"app", FrAmf0Any::new_string("live")},
                 {"n", FrAmf0Any::new_number(7)}});
  FrAmf0Object* obj = o->as_object();
  // The name exists but holds a boolean, so the typed lookup gives null just as if it had found
  // nothing. A caller that must tell a wrong kind from an absent name has to use get(), as the
  // next lines do.
  EXPECT_EQ(obj->get_if_string("fpad"), nullptr);
  ASSERT_NE(obj->get("fpad"), nullptr);
  EXPECT_TRUE(obj->get("fpad")->is_boolean());
  EXPECT_EQ(obj->get_if_string("app")->as_string(), "live");
  EXPECT_EQ(obj->get_if_number("app"), nullptr);
  EXPECT_EQ(obj->get_if_number("n")->as_number(), 7);
  EXPECT_EQ(obj->get("missing"), nullptr);
}

TEST(Amf0, KindTestsAndMakers) {
  // A null C string makes an empty string value and not a null value.
  Value s(FrAmf0Any::new_string(nullptr));
  EXPECT_TRUE(s->is_string());
  EXPECT_EQ(s->as_string(), "");
  // new_string takes a C string, so it stops at the NUL and keeps ab. Text with inner NULs has to
  // be given to FrAmf0String as a std::string.
  EXPECT_EQ(Value(FrAmf0Any::new_string("ab\0cd"))->as_string(), "ab");

  EXPECT_TRUE(Value(FrAmf0Any::new_object())->is_container());
  // The object-end value counts as a container although it holds no elements, so is_container
  // alone does not mean that a value can be searched or indexed.
  EXPECT_TRUE(Value(FrAmf0Any::new_object_end())->is_container());
  EXPECT_TRUE(Value(FrAmf0Any::new_ecma_array())->is_container());
  EXPECT_TRUE(Value(FrAmf0Any::new_strict_array())->is_container());
  EXPECT_FALSE(Value(FrAmf0Any::new_null())->is_container());
  EXPECT_TRUE(Value(FrAmf0Any::new_undefined())->is_undefined());
  EXPECT_TRUE(Value(FrAmf0Any::new_date(0))->is_date());
  EXPECT_EQ(Value(FrAmf0Any::new_date(0))->as_time_zone(), 0);

  Value n(FrAmf0Any::new_number(1));
  n->assign_number(2.5);
  EXPECT_EQ(n->as_number(), 2.5);

  FrAmf0StrictArray* a = FrAmf0Any::new_strict_array();
  // The Value owns the array from here on; the raw pointer a stays usable for the array's own
  // methods as long as hold lives.
  Value hold(a);
  for (int i = 0; i < 3; i++) a->append(FrAmf0Any::new_number(i));
  EXPECT_EQ(a->count(), 3);
  // In a strict array append() and clear() keep wire_count equal to the number of elements. The
  // ECMA array below differs: after three set() calls its wire_count is still 0.
  EXPECT_EQ(a->wire_count, 3);
  EXPECT_EQ(a->at(2)->as_number(), 2);
  a->clear();
  EXPECT_EQ(a->count(), 0);
  EXPECT_EQ(a->wire_count, 0);

  FrAmf0EcmaArray* e = FrAmf0Any::new_ecma_array();
  Value hold_e(e);
  for (const char* k : {"a", "b", "c"}) e->set(k, FrAmf0Any::new_null());
  EXPECT_EQ(e->count(), 3);
  EXPECT_EQ(e->wire_count, 0);
}

TEST(Amf0, WireCountsAreCarriedAsRead) {
  // ECMA array whose count says 5 but holds two properties.
  Bytes ecma = B({0x08, 0, 0, 0, 5, 0x00, 0x01, 'a', 0x05, 0x00, 0x01, 'b', 0x06, 0x00, 0x00, 0x09});
  // The count 5 does not steer the reading, which ends at 00 00 09 after two properties. It is
  // kept apart from count() and written back, so a peer's message can be passed on byte for byte.
  Value e = Decode(ecma);
  ASSERT_TRUE(e && e->is_ecma_array());
  EXPECT_EQ(e->as_ecma_array()->count(), 2);
  EXPECT_EQ(e->as_ecma_array()->wire_count, 5);
  EXPECT_EQ(Encode(e.get()), ecma);
  Value e_copy(e->clone());
  EXPECT_EQ(e_copy->as_ecma_array()->wire_count, 5);

  // Strict array whose count says 3 but whose bytes hold one value.
  Bytes strict = B({0x0A, 0, 0, 0, 3, 0x05});
  int ret = -1;
  // The bytes run out after one null, and that ends the array without an error. Encoding then
  // writes the count 3 as read and not the 1 element held, which is what makes the output equal
  // the input.
  Value s = Decode(strict, &ret);
  ASSERT_EQ(ret, 0);
  EXPECT_EQ(s->as_strict_array()->count(), 1);
  EXPECT_EQ(s->as_strict_array()->wire_count, 3);
  EXPECT_EQ(Encode(s.get()), strict);
  EXPECT_EQ(Value(s->clone())->as_strict_array()->wire_count, 3);

  // The count bounds the values read: the second null stays unread.
  int consumed = 0;
  Value one = Decode(B({0x0A, 0, 0, 0, 1, 0x05, 0x05}), &ret, &consumed);
  EXPECT_EQ(one->as_strict_array()->count(), 1);
  // One marker byte, four count bytes and one null make 6; the seventh byte is left for whatever
  // is decoded next.
  EXPECT_EQ(consumed, 6);
  // A negative count reads nothing.
  Value none = Decode(B({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05}), &ret, &consumed);
  EXPECT_EQ(none->as_strict_array()->count(), 0);
  // FF FF FF FF is read as the signed count -1, so only the marker and the count are consumed.
  EXPECT_EQ(consumed, 5);

  // An element 00 00 09 is an object-end value.
  Value end = Decode(B({0x0A, 0, 0, 0, 1, 0x00, 0x00, 0x09}), &ret);
  ASSERT_EQ(ret, 0);
  EXPECT_TRUE(end->as_strict_array()->at(0)->is_object_end());
}

TEST(Amf0, ClonesAreDeepAndKeepEveryByte) {
  std::string raw("x\0y\0z", 5);
  FrAmf0Object* inner = FrAmf0Any::new_object();
  // The string is constructed directly because new_string would cut raw at its first NUL and the
  // test would no longer cover the bytes after it.
  inner->set("s", new _fr_internal::FrAmf0String(raw));
  FrAmf0StrictArray* list = FrAmf0Any::new_strict_array();
  list->append(FrAmf0Any::new_date(9));
  Value original = Obj({{"inner", inner}, {"list", list}});
  // The name is given with its length of 5, since a plain literal would end at the NUL. It is
  // added after inner and list, which is why it is found at position 2 below.
  original->as_object()->set(std::string("n\0ame", 5), FrAmf0Any::new_boolean(true));
  Bytes before = Encode(original.get());

  Value copy(original->clone());
  // The original is destroyed before the copy is looked at. If the clone shared any child with it,
  // the reads below would touch freed memory.
  original.reset();
  EXPECT_EQ(Encode(copy.get()), before);
  FrAmf0Object* c = copy->as_object();
  EXPECT_EQ(c->get("inner")->as_object()->get("s")->as_string(), raw);
  EXPECT_EQ(c->key_at(2), std::string("n\0ame", 5));
  EXPECT_EQ(c->get("list")->as_strict_array()->at(0)->as_date(), 9);
}

TEST(Amf0, DiscoveryNamesTheKindWithoutConsuming) {
  struct Case {
    Bytes bytes;
    int ret;
    std::function<bool(FrAmf0Any*)> kind;
  };
  // The first byte alone cannot settle 00, which starts both a number and an object end. Three
  // bytes 00 00 09 are taken as the end, and any other start with 00 as a number. A lone 09 is no
  // marker of its own and is refused.
  std::vector<Case> cases = {
      {B({0x00, 0x00, 0x09}), 0, [](FrAmf0Any* v) { return v->is_object_end(); }},
      {B({0x00, 0x00, 0x00, 0x00}), 0, [](FrAmf0Any* v) { return v->is_number(); }},
      {B({0x01}), 0, [](FrAmf0Any* v) { return v->is_boolean(); }},
      {B({0x02}), 0, [](FrAmf0Any* v) { return v->is_string(); }},
      {B({0x03}), 0, [](FrAmf0Any* v) { return v->is_object(); }},
      {B({0x05}), 0, [](FrAmf0Any* v) { return v->is_null(); }},
      {B({0x06}), 0, [](FrAmf0Any* v) { return v->is_undefined(); }},
      {B({0x08}), 0, [](FrAmf0Any* v) { return v->is_ecma_array(); }},
      {B({0x0A}), 0, [](FrAmf0Any* v) { return v->is_strict_array(); }},
      {B({0x0B}), 0, [](FrAmf0Any* v) { return v->is_date(); }},
      {B({0x09}), ERROR_AMF0_MARKER, nullptr},
      {B({0x0C}), ERROR_AMF0_MARKER, nullptr},
      {B({0x04}), ERROR_AMF0_MARKER, nullptr},
      {B({0x07}), ERROR_AMF0_MARKER, nullptr},
      {B({0xFF}), ERROR_AMF0_MARKER, nullptr},
  };
  for (const Case& c : cases) {
    Bytes copy = c.bytes;
    FrStream s;
    ASSERT_EQ(s.attach(copy.data(), static_cast<int>(copy.size())), 0);
    FrAmf0Any* value = nullptr;
    EXPECT_EQ(FrAmf0Any::discovery(&s, &value), c.ret);
    // Discovery leaves the offset at the marker, since the value it returns is then decoded from
    // the same stream and reads that marker itself.
    EXPECT_EQ(s.offset(), 0);
    // The value is owned before the assertions below, which may leave the test early.
    Value hold(value);
    if (c.kind) {
      ASSERT_NE(value, nullptr);
      EXPECT_TRUE(c.kind(value));
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }

  // The recorder starts only after the table has run, so the marker errors of its bad cases are
  // not in the list compared below.
  FrLogRecorder log;
  FrStream empty;
  FrAmf0Any* value = nullptr;
  EXPECT_EQ(FrAmf0Any::discovery(&empty, &value), ERROR_AMF0_DECODE);
  EXPECT_EQ(value, nullptr);
  // The log shows this byte as ffffffff because the marker is a signed char that is sign-extended
  // when printed as an int. The return codes in the two lines also differ: 2003 is a failed
  // decode, 2004 an unknown marker.
  Bytes ff = B({0xFF});
  FrStream s;
  s.attach(ff.data(), 1);
  EXPECT_EQ(FrAmf0Any::discovery(&s, &value), ERROR_AMF0_MARKER);
  EXPECT_EQ(log.Texts("error"), (std::vector<std::string>{"amf0 read any marker failed. ret=2003",
                                                          "invalid amf0 message type. marker=0xffffffff, ret=2004"}));
}

// Every bad input fails with its number and its own line, reads nothing past the buffer and
// leaves no value.
TEST(Amf0, BadInputFailsWithTheReadersErrors) {
  // The errors are listed in the order they are logged, from the innermost reader outwards. The
  // reader is part of the case because a typed reader and the general one report the same bytes
  // differently.
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<int(FrStream*)> read;
    std::vector<std::string> errors;
  };
  // Besides passing on the code, this checks that a failed decode hands out no partly filled
  // value.
  auto any = [](FrStream* s) {
    FrAmf0Any* v = nullptr;
    int ret = fr_amf0_decode_any(s, &v);
    EXPECT_EQ(v, nullptr);
    return ret;
  };
  auto number = [](FrStream* s) {
    double d = 0;
    return fr_amf0_decode_number(s, d);
  };
  auto boolean = [](FrStream* s) {
    bool b = false;
    return fr_amf0_decode_boolean(s, b);
  };
  auto string = [](FrStream* s) {
    std::string v;
    return fr_amf0_decode_string(s, v);
  };
  // The general decoder adds this line at each level it fails on. For the ECMA array whose number
  // is cut it appears twice: once for the number inside the property and once more for the array
  // around it.
  const std::string parse = "amf0 parse elem failed. ret=2003";
  // The first case holds 00 00 09, which the general decoder would take as an object end. The
  // typed number reader accepts the marker 00 and then fails, because only two of the eight value
  // bytes are there.
  std::vector<Case> cases = {
      {"number without value", B({0x00, 0x00, 0x09}), number, {"amf0 read number value failed. ret=2003"}},
      {"number on empty stream", {}, number, {"amf0 read number marker failed. ret=2003"}},
      {"number marker wrong",
       B({0x01, 0x01}),
       number,
       {"amf0 check number marker failed. marker=0x1, required=0, ret=2003"}},
      {"boolean without value", B({0x01}), boolean, {"amf0 read bool value failed. ret=2003"}},
      {"boolean marker wrong",
       B({0x02}),
       boolean,
       {"amf0 check bool marker failed. marker=0x2, required=0x1, ret=2003"}},
      {"string without length", B({0x02, 0x00}), string, {"amf0 read string length failed. ret=2003"}},
      {"string shorter than its length",
       B({0x02, 0x00, 0x05, 'a', 'b'}),
       string,
       {"amf0 read string data failed. ret=2003"}},
      {"string marker wrong",
       B({0x05}),
       string,
       {"amf0 check string marker failed. marker=0x5, required=0x2, ret=2003"}},
      {"null marker wrong",
       B({0x06}),
       fr_amf0_decode_null,
       {"amf0 check null marker failed. marker=0x6, required=0x5, ret=2003"}},
      {"undefined on empty stream", {}, fr_amf0_decode_undefined, {"amf0 read undefined marker failed. ret=2003"}},
      {"date without time zone",
       B({0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       any,
       {"amf0 read time zone failed. ret=2003", parse}},
      {"date short", B({0x0B, 0, 0, 0}), any, {"amf0 read date failed. ret=2003", parse}},
      {"object ends inside a name",
       B({0x03, 0x00, 0x04, 'a', 'b'}),
       any,
       {"amf0 read string data failed. ret=2003", "amf0 object read property name failed. ret=2003", parse}},
      {"object property without value",
       B({0x03, 0x00, 0x01, 'a'}),
       any,
       {"amf0 read any marker failed. ret=2003", "amf0 discovery any elem failed. ret=2003",
        "amf0 object read property_value failed. name=a, ret=2003", parse}},
      {"object property of unknown kind",
       B({0x03, 0x00, 0x01, 'a', 0x0D}),
       any,
       {"invalid amf0 message type. marker=0xd, ret=2004", "amf0 discovery any elem failed. ret=2004",
        "amf0 object read property_value failed. name=a, ret=2004", "amf0 parse elem failed. ret=2004"}},
      {"ECMA array without count", B({0x08, 0, 0}), any, {"amf0 read ecma_array count failed. ret=2003", parse}},
      {"ECMA array property cut",
       B({0x08, 0, 0, 0, 1, 0x00, 0x01, 'k', 0x00, 0x3F}),
       any,
       {"amf0 read number value failed. ret=2003", parse,
        "amf0 ecma_array read property_value failed. name=k, ret=2003", parse}},
      {"strict array without count", B({0x0A, 0}), any, {"amf0 read strict_array count failed. ret=2003", parse}},
      {"strict array element cut",
       B({0x0A, 0, 0, 0, 2, 0x02, 0x00}),
       any,
       {"amf0 read string length failed. ret=2003", parse, "amf0 strict_array read value failed. ret=2003", parse}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrLogRecorder log;
    Bytes copy = c.bytes;
    FrStream s;
    if (!copy.empty()) {
      ASSERT_EQ(s.attach(copy.data(), static_cast<int>(copy.size())), 0);
    }
    // The expected code is taken from the outermost line, which ends with the number that is
    // returned. A case for an unknown marker therefore needs ret=2004 in its last error.
    EXPECT_EQ(c.read(&s), c.errors.back().find("2004") != std::string::npos ? ERROR_AMF0_MARKER : ERROR_AMF0_DECODE);
    EXPECT_EQ(log.Texts("error"), c.errors);
    EXPECT_LE(s.offset(), static_cast<int>(copy.size()));
  }
}

TEST(Amf0, ObjectEndChecksItsBytes) {
  FrLogRecorder log;
  _fr_internal::FrAmf0ObjectEOF eof;
  Bytes bad = B({0x00, 0x01, 0x09});
  FrStream s;
  s.attach(bad.data(), 3);
  EXPECT_EQ(eof.decode(&s), ERROR_AMF0_DECODE);
  Bytes marker = B({0x00, 0x00, 0x08});
  // Attaching again starts the same stream afresh on the new bytes, so the offset left by the
  // failed decode before it does not matter.
  s.attach(marker.data(), 3);
  EXPECT_EQ(eof.decode(&s), ERROR_AMF0_DECODE);
  Bytes short_bytes = B({0x00});
  s.attach(short_bytes.data(), 1);
  EXPECT_EQ(eof.decode(&s), ERROR_AMF0_DECODE);
  // This test for an end marker answers false when fewer than three bytes are there, and it logs
  // nothing: the list below holds just the lines of the three decodes.
  EXPECT_FALSE(fr_amf0_is_object_end(&s));
  EXPECT_EQ(log.Texts("error"),
            (std::vector<std::string>{"amf0 read object eof value check failed. must be 0x00, actual is 0x1, ret=2003",
                                      "amf0 check object eof marker failed. marker=0x8, required=0x9, ret=2003",
                                      "amf0 read object eof value failed. ret=2003"}));
}

TEST(Amf0, ContainersThatEndEarlyKeepWhatTheyRead) {
  int ret = -1;
  // The bytes stop after the first property with no 00 00 09, and the decode still succeeds. The
  // ECMA array below does so too, although its count promises nine properties.
  Value o = Decode(B({0x03, 0x00, 0x01, 'a', 0x05}), &ret);
  ASSERT_EQ(ret, 0);
  EXPECT_EQ(Keys(o->as_object()), (std::vector<std::string>{"a"}));
  Value e = Decode(B({0x08, 0, 0, 0, 9, 0x00, 0x01, 'a', 0x05}), &ret);
  ASSERT_EQ(ret, 0);
  EXPECT_EQ(e->as_ecma_array()->count(), 1);

  // A property that fails leaves the ones before it in place.
  FrAmf0Object obj;
  Bytes cut = B({0x03, 0x00, 0x01, 'a', 0x05, 0x00, 0x01, 'b', 0x02, 0x00});
  FrStream s;
  s.attach(cut.data(), static_cast<int>(cut.size()));
  FrLogRecorder quiet;
  EXPECT_EQ(obj.decode(&s), ERROR_AMF0_DECODE);
  EXPECT_EQ(Keys(&obj), (std::vector<std::string>{"a"}));
}

TEST(Amf0, WritesThatFindNoRoomFailAndKeepWhatWasWritten) {
  // room is the number of bytes the stream is given, and written is the offset at which it must
  // stand after the failure.
  struct Case {
    const char* name;
    std::function<Value()> make;
    int room;
    int written;
    std::string error;
  };
  // Each field is written whole or not at all. String abc with room for 5 writes the marker and
  // the length, 3 bytes, and then stops because the text needs 3 and 2 are left. An object with
  // property a fills its 4 bytes with the marker and the name, so the null inside it finds no
  // room.
  std::vector<Case> cases = {
      {"number", [] { return Value(FrAmf0Any::new_number(1)); }, 5, 1, "amf0 write number value failed. ret=2009"},
      {"number marker", [] { return Value(FrAmf0Any::new_number(1)); }, 0, 0,
       "amf0 write number marker failed. ret=2009"},
      {"boolean", [] { return Value(FrAmf0Any::new_boolean(true)); }, 1, 1, "amf0 write bool value failed. ret=2009"},
      {"string length", [] { return Value(FrAmf0Any::new_string("abc")); }, 2, 1,
       "amf0 write string length failed. ret=2009"},
      {"string data", [] { return Value(FrAmf0Any::new_string("abc")); }, 5, 3,
       "amf0 write string data failed. ret=2009"},
      {"null", [] { return Value(FrAmf0Any::new_null()); }, 0, 0, "amf0 write null marker failed. ret=2009"},
      {"undefined", [] { return Value(FrAmf0Any::new_undefined()); }, 0, 0,
       "amf0 write undefined marker failed. ret=2009"},
      {"date", [] { return Value(FrAmf0Any::new_date(1)); }, 8, 1, "amf0 write date failed. ret=2009"},
      {"time zone", [] { return Value(FrAmf0Any::new_date(1)); }, 10, 9, "amf0 write time zone failed. ret=2009"},
      {"object eof", [] { return Value(FrAmf0Any::new_object()); }, 2, 1, "write object eof failed. ret=2009"},
      {"object property",
       [] {
         return Obj({{"a", FrAmf0Any::new_null()}});
       },
       4, 4, "write object property value failed. ret=2009"},
      {"ECMA array count", [] { return Value(FrAmf0Any::new_ecma_array()); }, 4, 1,
       "amf0 write ecma_array count failed. ret=2009"},
      {"strict array element",
       [] {
         FrAmf0StrictArray* a = FrAmf0Any::new_strict_array();
         a->append(FrAmf0Any::new_null());
         return Value(a);
       },
       5, 5, "write strict_array property value failed. ret=2009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = c.make();
    // The buffer has one byte more than the stream is told of. Its 0x55 must still be there
    // afterwards, which shows that the encoder did not write past its room.
    Bytes out(static_cast<size_t>(c.room) + 1, 0x55);
    FrStream s;
    FrLogRecorder log;
    if (c.room > 0) {
      ASSERT_EQ(s.attach(out.data(), c.room), 0);
    }
    EXPECT_EQ(v->encode(&s), ERROR_AMF0_ENCODE);
    EXPECT_EQ(s.offset(), c.written);
    EXPECT_EQ(out.back(), 0x55);
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // logged.
    ASSERT_FALSE(log.Texts("error").empty());
    EXPECT_EQ(log.Texts("error").back(), c.error);
  }
}

TEST(Amf0, ATextTooLongForItsLengthFieldIsRefused) {
  // 65536 is one more than two length bytes can hold. The buffer is made from encoded_size, so the
  // refusal comes from the length check and not from a lack of room.
  Value v(new _fr_internal::FrAmf0String(std::string(65536, 'a')));
  Bytes out(static_cast<size_t>(v->encoded_size()));
  FrStream s;
  s.attach(out.data(), static_cast<int>(out.size()));
  FrLogRecorder log;
  EXPECT_EQ(v->encode(&s), ERROR_AMF0_ENCODE);
  EXPECT_EQ(log.Texts("error").back(), "amf0 check string length failed. length=65536, max=65535, ret=2009");
  Value longest(new _fr_internal::FrAmf0String(std::string(65535, 'a')));
  // A marker, two length bytes and 65535 characters make 65538.
  EXPECT_EQ(Encode(longest.get()).size(), 65538u);
}

// The depth allowed is far beyond what any peer sends; a message that nests deeper is refused
// before the stack runs out, and the refusal leaves later decodes unaffected.
TEST(Amf0, NestingIsCappedAt64Containers) {
  // Each level holds one element, the next container, and the innermost holds a null. The object
  // and ECMA levels carry no end markers; they need none, since a container may end with the
  // bytes.
  auto nested = [](int depth, int marker) {
    Bytes b;
    for (int i = 0; i < depth; i++) {
      if (marker == 0x0A) {
        b.insert(b.end(), {0x0A, 0, 0, 0, 1});
      } else if (marker == 0x08) {
        b.insert(b.end(), {0x08, 0, 0, 0, 1, 0x00, 0x01, 'x'});
      } else {
        b.insert(b.end(), {0x03, 0x00, 0x01, 'x'});
      }
    }
    b.push_back(0x05);
    return b;
  };
  for (int marker : {0x03, 0x08, 0x0A}) {
    SCOPED_TRACE(marker);
    int ret = -1;
    Value ok = Decode(nested(64, marker), &ret);
    EXPECT_EQ(ret, 0);
    EXPECT_NE(ok, nullptr);

    FrLogRecorder log;
    Value deep = Decode(nested(65, marker), &ret);
    EXPECT_EQ(ret, ERROR_AMF0_DECODE);
    EXPECT_EQ(deep, nullptr);
    // The deepest container fails first and logs first, so front() is the depth error. The
    // containers around it add their own lines while the decode returns.
    EXPECT_EQ(log.Texts("error").front(), "amf0 check nesting depth failed. depth=65, max=64, ret=2003");

    // The refusal comes at level 65 here too, so the depth of recursion does not grow with the
    // 200000 levels in the input.
    Value crafted = Decode(nested(200000, marker), &ret);
    EXPECT_EQ(ret, ERROR_AMF0_DECODE);

    // The failures above returned from the middle of a nested decode. If the depth they had
    // reached were still counted, this input at the exact limit would be refused.
    Value again = Decode(nested(64, marker), &ret);
    EXPECT_EQ(ret, 0);
  }
}

// Each value costs far more memory decoded than its one byte on the wire: what one decode may
// create is bounded, so that a peer's body of 16 MiB cannot take the address space.
TEST(Amf0, OneDecodeCreatesAtMost262144Values) {
  constexpr int kMax = 262144;
  // Makes one container with count nulls in it. The object gives them all the empty name, so it
  // ends up holding a single property, yet each value created counts towards the bound. 00 00 05
  // is not taken as the object's end because its third byte is not 09.
  auto nulls = [](int count, int marker) {
    Bytes b;
    if (marker == 0x0A) {
      b = Cat({B({0x0A}), fixtures::Be<Bytes>(static_cast<uint32_t>(count), 4)});
      b.insert(b.end(), static_cast<size_t>(count), 0x05);
    } else {
      b = B({0x03});
      for (int i = 0; i < count; i++) b.insert(b.end(), {0x00, 0x00, 0x05});
      b.insert(b.end(), {0x00, 0x00, 0x09});
    }
    return b;
  };
  // Two arrays in one object: the count spans the containers.
  auto split = [&](int each) {
    Bytes b = B({0x03, 0x00, 0x01, 'a'});
    b = Cat({b, nulls(each, 0x0A), B({0x00, 0x01, 'b'}), nulls(each, 0x0A), B({0x00, 0x00, 0x09})});
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    int ret;
  };
  // The outermost container is not counted but inner ones are. With 131071 nulls in each of two
  // arrays the count is 2 + 262142 = 262144, which is allowed; one more in each makes 262146, and
  // the decode stops at 262145.
  const Case cases[] = {
      {"strict array at the bound", nulls(kMax, 0x0A), 0},
      {"strict array past it", nulls(kMax + 1, 0x0A), ERROR_AMF0_DECODE},
      {"16 MiB strict array", nulls(16 << 20, 0x0A), ERROR_AMF0_DECODE},
      {"object at the bound", nulls(kMax, 0x03), 0},
      {"object past it", nulls(kMax + 1, 0x03), ERROR_AMF0_DECODE},
      {"arrays in an object at the bound", split(kMax / 2 - 1), 0},
      {"arrays in an object past it", split(kMax / 2), ERROR_AMF0_DECODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrLogRecorder log;
    int ret = -1;
    Value value = Decode(c.bytes, &ret);
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(value == nullptr, c.ret != 0);
    const std::vector<std::string> errors = log.Texts("error");
    // Every refused case logs the same count, 262145, however long its input is, because decoding
    // ends at the first value past the bound. Lines from the enclosing containers may follow, so
    // only the first is compared.
    EXPECT_EQ(errors.empty() ? "" : errors.front(),
              c.ret != 0 ? "amf0 check value count failed. count=262145, max=262144, ret=2003" : "");
  }
}

TEST(Amf0, DumpText) {
  Value o =
      Obj({{"app", FrAmf0Any::new_string("live")}, {"info", Obj({{"w", FrAmf0Any::new_number(1920)}}).release()}});
  // Each level of nesting indents by four spaces, and the number in an object's heading counts its
  // own properties and not those of inner objects.
  EXPECT_EQ(Dump(o.get()),
            "Object (2 items)\n"
            "    Property 'app' String live\n"
            "    Property 'info' Object (1 items)\n"
            "        Property 'w' Number 1920.0\n");
  int size = 0;
  Value empty(FrAmf0Any::new_object());
  char* data = nullptr;
  char* text = empty->dump_text(&data, &size);
  // The returned pointer and the one stored through the first argument are the same array, so it
  // is freed once. The size 17 counts the text and its newline but not the closing NUL.
  EXPECT_EQ(text, data);
  EXPECT_STREQ(text, "Object (0 items)\n");
  EXPECT_EQ(size, 17);
  delete[] text;
  EXPECT_EQ(Dump(Value(FrAmf0Any::new_undefined()).get()), "Unknown\n");
  EXPECT_EQ(Dump(Value(FrAmf0Any::new_object_end()).get()), "Unknown\n");

  FrAmf0Any* date = FrAmf0Any::new_date(0x102);
  // new_date sets the zone to 0, so the field is set directly. The dump prints date and zone in
  // hexadecimal, and a zone of -1 appears as its 16 bits, ffff.
  static_cast<_fr_internal::FrAmf0Date*>(date)->time_zone_value = -1;
  EXPECT_EQ(Dump(Value(date).get()), "Date 102/ffff\n");

  FrAmf0EcmaArray* e = FrAmf0Any::new_ecma_array();
  e->set("ok", FrAmf0Any::new_boolean(true));
  FrAmf0StrictArray* list = FrAmf0Any::new_strict_array();
  list->append(FrAmf0Any::new_null());
  list->append(FrAmf0Any::new_number(-2.5));
  e->set("list", list);
  EXPECT_EQ(Dump(Value(e).get()),
            "EcmaArray (2 items)\n"
            "    Elem 'ok' Boolean true\n"
            "    Elem 'list' StrictArray (2 items)\n"
            "        Elem Null\n"
            "        Elem Number -2.5\n");
}

TEST(Amf0, NumbersBecomeIntsOnlyInRange) {
  struct Case {
    double value;
    int ret;
    int out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The fraction is dropped towards zero before the range counts, so 2147483647.5 still fits while
  // 2147483648.0 does not. At the other end -2147483648.9 fits and -2147483649.0 does not.
  // Infinities and NaN are refused like any number out of range.
  std::vector<Case> cases = {
      {1.0, 0, 1},
      {4.9, 0, 4},
      {-7.9, 0, -7},
      {2147483647.0, 0, 2147483647},
      {2147483647.5, 0, 2147483647},
      {-2147483648.0, 0, -2147483647 - 1},
      {-2147483648.9, 0, -2147483647 - 1},
      {2147483648.0, ERROR_AMF0_DECODE, 0},
      {-2147483649.0, ERROR_AMF0_DECODE, 0},
      {1e300, ERROR_AMF0_DECODE, 0},
      {inf, ERROR_AMF0_DECODE, 0},
      {-inf, ERROR_AMF0_DECODE, 0},
      {nan, ERROR_AMF0_DECODE, 0},
  };
  FrLogRecorder log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The 99 shows whether the function wrote its output: a refused number must leave 0 there and
    // not the old value.
    int out = 99;
    EXPECT_EQ(fr_amf0_number_to_int(c.value, out), c.ret);
    EXPECT_EQ(out, c.out);
  }
  EXPECT_EQ(log.Texts("error").front(), "amf0 convert number to int failed. value=2147483648.000000, ret=2003");
}

TEST(Amf0, SizeFunctions) {
  // A utf8 is two length bytes and the text, 2 + 3 = 5, and a string adds its marker. A number is
  // 1 + 8 bytes, a date 1 + 8 + 2. A null pointer has size 0, whereas an AMF0 null value takes 1
  // byte.
  EXPECT_EQ(fr_amf0_size_utf8("abc"), 5);
  EXPECT_EQ(fr_amf0_size_string("abc"), 6);
  EXPECT_EQ(fr_amf0_size_number(), 9);
  EXPECT_EQ(fr_amf0_size_date(), 11);
  EXPECT_EQ(fr_amf0_size_null(), 1);
  EXPECT_EQ(fr_amf0_size_undefined(), 1);
  EXPECT_EQ(fr_amf0_size_boolean(), 2);
  EXPECT_EQ(fr_amf0_size_object_eof(), 3);
  EXPECT_EQ(fr_amf0_size_object(nullptr), 0);
  EXPECT_EQ(fr_amf0_size_ecma_array(nullptr), 0);
  EXPECT_EQ(fr_amf0_size_strict_array(nullptr), 0);
  EXPECT_EQ(fr_amf0_size_any(nullptr), 0);
  Value o = Obj({{"a", FrAmf0Any::new_null()}, {"b", FrAmf0Any::new_undefined()}});
  // The marker takes 1 byte, each property 2 + 1 for its name and 1 for its value, and the end 3:
  // 1 + 4 + 4 + 3 = 12.
  EXPECT_EQ(fr_amf0_size_object(o->as_object()), 12);
}

// Every AMF0 command and data body that ffmpeg and nginx-rtmp sent decodes as a sequence of
// values, and encodes back to the same bytes.
TEST(Amf0, RealPeersBodiesRoundTrip) {
  std::vector<fixtures::RtmpMessage> messages = fixtures::RtmpMessages();
  // Without this check a missing fixture file would give an empty list, and the loop would pass
  // without having tested anything.
  ASSERT_GT(messages.size(), 30u) << "tests/fixtures/rtmp/messages.txt not found";
  int bodies = 0;
  for (const fixtures::RtmpMessage& m : messages) {
    // In RTMP, type 18 is an AMF0 data message and type 20 an AMF0 command; bodies of other types
    // are not a sequence of AMF0 values.
    if (m.type != 18 && m.type != 20) continue;
    SCOPED_TRACE(m.sender + " " + m.names);
    Bytes copy = m.body;
    FrStream s;
    ASSERT_EQ(s.attach(copy.data(), static_cast<int>(copy.size())), 0);
    Bytes again;
    // A body is several values one after another with no count in front, so decoding goes on until
    // the stream is empty. The parts are encoded one by one and joined in the same order.
    while (!s.empty()) {
      FrAmf0Any* value = nullptr;
      ASSERT_EQ(fr_amf0_decode_any(&s, &value), 0);
      Value hold(value);
      Bytes part = Encode(value);
      again.insert(again.end(), part.begin(), part.end());
    }
    EXPECT_EQ(again, m.body);
    bodies++;
  }
  // Guards against a filter or a fixture that lets too few bodies through for the round trip to
  // mean much.
  EXPECT_GT(bodies, 25);
}

TEST(Amf0, FfmpegConnectCommand) {
  Bytes body = fixtures::RtmpBody("ffmpeg_client_to_nginx", "connect");
  ASSERT_FALSE(body.empty());
  FrStream s;
  ASSERT_EQ(s.attach(body.data(), static_cast<int>(body.size())), 0);
  std::string name;
  double id = 0;
  // The values must be read in wire order, name, transaction number, command object, since each
  // read starts where the last one ended. The empty stream afterwards shows that nothing follows
  // the object.
  ASSERT_EQ(fr_amf0_decode_string(&s, name), 0);
  ASSERT_EQ(fr_amf0_decode_number(&s, id), 0);
  FrAmf0Object command;
  ASSERT_EQ(command.decode(&s), 0);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(name, "connect");
  EXPECT_EQ(id, 1.0);
  EXPECT_EQ(Keys(&command), (std::vector<std::string>{"app", "type", "flashVer", "tcUrl"}));
  EXPECT_EQ(command.get_if_string("app")->as_string(), "live");
  EXPECT_EQ(command.get_if_string("type")->as_string(), "nonprivate");
  // rfind with position 0 can match only at the start, so this tests a prefix. What comes after
  // it, here a library version and in the next line a port, is left open.
  EXPECT_EQ(command.get_if_string("flashVer")->as_string().rfind("FMLE/3.0 (compatible; Lavf", 0), 0u);
  EXPECT_EQ(command.get_if_string("tcUrl")->as_string().rfind("rtmp://127.0.0.1:", 0), 0u);
}

TEST(Amf0, FfmpegFlvFileMetadata) {
  Bytes body = fixtures::RtmpBody("ffmpeg_flv_file", "onMetaData");
  ASSERT_FALSE(body.empty());
  FrStream s;
  ASSERT_EQ(s.attach(body.data(), static_cast<int>(body.size())), 0);
  std::string name;
  ASSERT_EQ(fr_amf0_decode_string(&s, name), 0);
  EXPECT_EQ(name, "onMetaData");
  FrAmf0Any* value = nullptr;
  ASSERT_EQ(fr_amf0_decode_any(&s, &value), 0);
  Value hold(value);
  EXPECT_TRUE(s.empty());
  ASSERT_TRUE(value->is_ecma_array());
  FrAmf0EcmaArray* meta = value->as_ecma_array();
  // This sender writes the true number of properties as the count, unlike an array built with
  // set(), which writes 0.
  EXPECT_EQ(meta->wire_count, meta->count());
  EXPECT_EQ(Keys(meta), (std::vector<std::string>{"duration", "width", "height", "videodatarate", "framerate", "videocodecid",
                                            "audiodatarate", "audiosamplerate", "audiosamplesize", "stereo",
                                            "audiocodecid", "encoder", "filesize"}));
  EXPECT_EQ(meta->get_if_number("width")->as_number(), 160);
  EXPECT_EQ(meta->get_if_number("height")->as_number(), 120);
  EXPECT_EQ(meta->get_if_number("videocodecid")->as_number(), 7);
  EXPECT_EQ(meta->get_if_number("audiocodecid")->as_number(), 10);
  EXPECT_EQ(meta->get_if_number("audiosamplerate")->as_number(), 44100);
  // get() is used with as_boolean because the value is a boolean; as_boolean on another kind would
  // stop the process.
  EXPECT_FALSE(meta->get("stereo")->as_boolean());
  EXPECT_EQ(meta->get_if_string("encoder")->as_string().rfind("Lavf", 0), 0u);
}

// EXPECT_DEATH runs its statement in a child process, so the values here stay usable after each
// one. The second argument is a regular expression matched against the child's error output, which
// is why the brackets of count() are escaped.
TEST(Amf0DeathTest, AccessorsOfAnotherKindAndPositionsOutsideStopTheProcess) {
  Value s(FrAmf0Any::new_string("x"));
  EXPECT_DEATH(s->as_number(), "p != 0");
  EXPECT_DEATH(s->as_object(), "p != 0");
  Value n(FrAmf0Any::new_number(1));
  EXPECT_DEATH(n->as_string(), "p != 0");
  EXPECT_DEATH(n->as_date(), "p != 0");
  Value o(FrAmf0Any::new_object());
  EXPECT_DEATH(o->as_ecma_array(), "p != 0");
  EXPECT_DEATH(o->as_object()->key_at(0), "index < count\\(\\)");
  EXPECT_DEATH(o->as_object()->value_at(0), "index < count\\(\\)");
  Value a(FrAmf0Any::new_strict_array());
  EXPECT_DEATH(a->as_strict_array()->at(0), "index < \\(int\\)properties.size\\(\\)");
  // Both arguments are null, and the message names value, so the value is checked before the
  // stream is used.
  EXPECT_DEATH(fr_amf0_encode_any(nullptr, nullptr), "value != 0");
  EXPECT_DEATH(fr_amf0_encode_object_end(nullptr, nullptr), "value != 0");
}

}  // namespace
