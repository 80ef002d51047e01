/*
 * Puts AMF0 values behind plain functions, so that a caller works with opaque pointers while the
 * value classes do the encoding, decoding and storage. Two functions touch raw bytes, and both lay
 * a stream over the caller's own buffer. The functions for objects and arrays first check the kind
 * of the value, then convert the pointer and pass the call on. No state is kept between calls, so
 * ownership is the main rule to keep: a value has one owner, either the caller or the container it
 * was put into.
 */
#include "flowrelay/rtmp_lib_amf0.h"

#include "flowrelay/media/contract.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"

extern "C" {

// Decoding takes two passes over the same bytes: discovery looks at the marker and makes a value
// of the matching kind, then that value reads itself, marker included.
FrAmf0Any* fr_amf0_decode_bytes(char* data, int size, int* nparsed) {
  if (nparsed) *nparsed = 0;
  FrStream stream;
  if (stream.attach(data, size) != 0) return nullptr;

  FrAmf0Any* value = nullptr;
  if (FrAmf0Any::discovery(&stream, &value) != 0) return nullptr;
  // Back to offset 0 whatever discovery consumed, because decode expects the marker first. It also
  // makes the final offset the full length of the value: a number ends at 9, one marker byte and
  // eight of data.
  stream.advance(-stream.offset());
  if (value->decode(&stream) != 0) {
    delete value;
    return nullptr;
  }
  if (nparsed) *nparsed = stream.offset();
  return value;
}

FrAmf0Any* fr_amf0_new_string(const char* value) { return FrAmf0Any::new_string(value); }

FrAmf0Any* fr_amf0_new_number(double value) { return FrAmf0Any::new_number(value); }

FrAmf0Any* fr_amf0_new_ecma_array() { return FrAmf0Any::new_ecma_array(); }

FrAmf0Any* fr_amf0_new_strict_array() { return FrAmf0Any::new_strict_array(); }

FrAmf0Any* fr_amf0_new_object() { return FrAmf0Any::new_object(); }

FrAmf0Any* fr_amf0_ecma_to_object(FrAmf0Any* ecma_arr) {
  fr_assert(fr_amf0_is_ecma_array(ecma_arr));
  FrAmf0EcmaArray* arr = ecma_arr->as_ecma_array();
  FrAmf0Object* obj = FrAmf0Any::new_object();
  // The clone is needed because set hands the value over to obj. Sharing the pointer would leave
  // two containers owning one value, and deleting both would free it twice.
  for (int i = 0; i < arr->count(); i++) obj->set(arr->key_at(i), arr->value_at(i)->clone());
  return obj;
}

void fr_amf0_delete(FrAmf0Any* amf0) { delete amf0; }

int fr_amf0_encoded_size(FrAmf0Any* amf0) { return amf0->encoded_size(); }

// The encoding goes straight into the caller's buffer and its length is not reported, so take it
// from fr_amf0_encoded_size, which also tells how large data has to be.
int fr_amf0_encode_into(FrAmf0Any* amf0, char* data, int size) {
  int ret = 0;
  FrStream stream;
  if ((ret = stream.attach(data, size)) != 0) return ret;
  return amf0->encode(&stream);
}

bool fr_amf0_any_is_string(FrAmf0Any* amf0) { return amf0->is_string(); }

bool fr_amf0_any_is_boolean(FrAmf0Any* amf0) { return amf0->is_boolean(); }

bool fr_amf0_any_is_number(FrAmf0Any* amf0) { return amf0->is_number(); }

bool fr_amf0_any_is_null(FrAmf0Any* amf0) { return amf0->is_null(); }

bool fr_amf0_any_is_object(FrAmf0Any* amf0) { return amf0->is_object(); }

bool fr_amf0_is_ecma_array(FrAmf0Any* amf0) { return amf0->is_ecma_array(); }

bool fr_amf0_any_is_strict_array(FrAmf0Any* amf0) { return amf0->is_strict_array(); }

const char* fr_amf0_any_string_value(FrAmf0Any* amf0) { return amf0->as_c_string(); }

bool fr_amf0_any_boolean_value(FrAmf0Any* amf0) { return amf0->as_boolean(); }

double fr_amf0_any_number_value(FrAmf0Any* amf0) { return amf0->as_number(); }

void fr_amf0_any_set_number(FrAmf0Any* amf0, double value) { amf0->assign_number(value); }

int fr_amf0_object_count(FrAmf0Any* any) {
  fr_assert(any->is_object());
  return any->as_object()->count();
}

const char* fr_amf0_object_key_at(FrAmf0Any* any, int index) {
  fr_assert(any->is_object());
  return any->as_object()->key_c_str_at(index);
}

// The object still owns what this returns, so the caller must not delete it; clone-like
// independence needs fr_amf0_ecma_to_object or a fresh value.
FrAmf0Any* fr_amf0_object_value_at(FrAmf0Any* any, int index) {
  fr_assert(any->is_object());
  return any->as_object()->value_at(index);
}

FrAmf0Any* fr_amf0_object_get(FrAmf0Any* any, const char* name) {
  fr_assert(any->is_object());
  return any->as_object()->get(name);
}

// Indexes are not stable across a put: with the names a, b, c, putting a again gives b, c, a, so a
// loop by index must not replace names as it goes.
void fr_amf0_object_put(FrAmf0Any* any, const char* name, FrAmf0Any* value) {
  fr_assert(any->is_object());
  any->as_object()->set(name, value);
}

// Pointers taken earlier from this object must not be used afterwards, since the values belonged
// to it.
void fr_amf0_object_erase_all(FrAmf0Any* any) {
  fr_assert(any->is_object());
  any->as_object()->clear();
}

int fr_amf0_ecma_count(FrAmf0Any* any) {
  fr_assert(any->is_ecma_array());
  return any->as_ecma_array()->count();
}

const char* fr_amf0_ecma_key_at(FrAmf0Any* any, int index) {
  fr_assert(any->is_ecma_array());
  return any->as_ecma_array()->key_c_str_at(index);
}

FrAmf0Any* fr_amf0_ecma_value_at(FrAmf0Any* any, int index) {
  fr_assert(any->is_ecma_array());
  return any->as_ecma_array()->value_at(index);
}

FrAmf0Any* fr_amf0_ecma_get(FrAmf0Any* any, const char* name) {
  fr_assert(any->is_ecma_array());
  return any->as_ecma_array()->get(name);
}

void fr_amf0_ecma_put(FrAmf0Any* any, const char* name, FrAmf0Any* value) {
  fr_assert(any->is_ecma_array());
  any->as_ecma_array()->set(name, value);
}

int fr_amf0_strict_count(FrAmf0Any* any) {
  fr_assert(any->is_strict_array());
  return any->as_strict_array()->count();
}

FrAmf0Any* fr_amf0_strict_at(FrAmf0Any* any, int index) {
  fr_assert(any->is_strict_array());
  return any->as_strict_array()->at(index);
}

// The value lands behind the present ones, at the index that fr_amf0_strict_count gave before the
// call.
void fr_amf0_strict_push(FrAmf0Any* any, FrAmf0Any* value) {
  fr_assert(any->is_strict_array());
  any->as_strict_array()->append(value);
}

// The returned pointer and the one stored through pdata are the same array, so it is released
// once. The outputs are cleared before the NULL test so that they are defined on that path too.
char* fr_amf0_dump_text(FrAmf0Any* amf0, char** pdata, int* psize) {
  if (pdata) *pdata = nullptr;
  if (psize) *psize = 0;
  if (amf0 == nullptr) return nullptr;
  return amf0->dump_text(pdata, psize);
}

}  // extern "C"
