#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class FrStream;
class FrAmf0Object;
class FrAmf0EcmaArray;
class FrAmf0StrictArray;

// One AMF0 value. The kind is the marker byte that its constructor sets; the typed accessors
// stop the process when asked of a value of another kind.
class FrAmf0Any {
 public:
  char marker;

  virtual ~FrAmf0Any();
  FrAmf0Any(const FrAmf0Any&) = delete;
  FrAmf0Any& operator=(const FrAmf0Any&) = delete;

  virtual bool is_string();
  virtual bool is_boolean();
  virtual bool is_number();
  virtual bool is_null();
  virtual bool is_undefined();
  virtual bool is_object();
  virtual bool is_object_end();
  virtual bool is_ecma_array();
  virtual bool is_strict_array();
  virtual bool is_date();
  virtual bool is_container();

  virtual std::string as_string();
  // Valid while the value lives.
  virtual const char* as_c_string();
  virtual bool as_boolean();
  virtual double as_number();
  virtual int64_t as_date();
  virtual int16_t as_time_zone();
  virtual FrAmf0Object* as_object();
  virtual FrAmf0EcmaArray* as_ecma_array();
  virtual FrAmf0StrictArray* as_strict_array();
  virtual void assign_number(double value);

  // The wire form, marker included.
  virtual int encoded_size() = 0;
  virtual int decode(FrStream* stream) = 0;
  virtual int encode(FrStream* stream) = 0;
  // A new, independent copy that the caller owns.
  virtual FrAmf0Any* clone() = 0;

  // Human-readable text in a new array that the caller frees with delete[]; also stored through
  // pdata, and its length without the closing NUL through psize, when those are given.
  virtual char* dump_text(char** pdata, int* psize);

  // New values, owned by the caller. new_string keeps the bytes up to the first NUL; NULL gives
  // an empty string.
  static FrAmf0Any* new_string(const char* value);
  static FrAmf0Any* new_boolean(bool value);
  static FrAmf0Any* new_number(double value);
  static FrAmf0Any* new_null();
  static FrAmf0Any* new_undefined();
  static FrAmf0Object* new_object();
  static FrAmf0Any* new_object_end();
  static FrAmf0EcmaArray* new_ecma_array();
  static FrAmf0StrictArray* new_strict_array();
  static FrAmf0Any* new_date(int64_t value);

  // An empty value of the kind that the stream's next bytes announce, without consuming them.
  static int discovery(FrStream* stream, FrAmf0Any** ppvalue);

 protected:
  explicit FrAmf0Any(char marker);
};

namespace _fr_internal {

class FrAmf0String : public FrAmf0Any {
 public:
  // Any bytes, NULs included.
  std::string value;

  explicit FrAmf0String(const std::string& value = std::string());
  ~FrAmf0String() override;

  int encoded_size() override;
  int decode(FrStream* stream) override;
  int encode(FrStream* stream) override;
  FrAmf0Any* clone() override;
};

class FrAmf0Boolean : public FrAmf0Any {
 public:
  bool value;

  explicit FrAmf0Boolean(bool value = false);
  ~FrAmf0Boolean() override;

  int encoded_size() override;
  int decode(FrStream* stream) override;
  int encode(FrStream* stream) override;
  FrAmf0Any* clone() override;
};

class FrAmf0Number : public FrAmf0Any {
 public:
  double value;

  explicit FrAmf0Number(double value = 0.0);
  ~FrAmf0Number() override;

  int encoded_size() override;
  int decode(FrStream* stream) override;
  int encode(FrStream* stream) override;
  FrAmf0Any* clone() override;
};

class FrAmf0Date : public FrAmf0Any {
 public:
  // The sender's eight date bytes as one big-endian integer, carried unconverted.
  int64_t date_value;
  int16_t time_zone_value;

  explicit FrAmf0Date(int64_t value = 0);
  ~FrAmf0Date() override;

  int encoded_size() override;
  int decode(FrStream* stream) override;
  int encode(FrStream* stream) override;
  FrAmf0Any* clone() override;

  virtual int64_t date();
  virtual int16_t time_zone();
};

class FrAmf0Null : public FrAmf0Any {
 public:
  FrAmf0Null();
  ~FrAmf0Null() override;

  int encoded_size() override;
  int decode(FrStream* stream) override;
  int encode(FrStream* stream) override;
  FrAmf0Any* clone() override;
};

class FrAmf0Undefined : public FrAmf0Any {
 public:
  FrAmf0Undefined();
  ~FrAmf0Undefined() override;

  int encoded_size() override;
  int decode(FrStream* stream) override;
  int encode(FrStream* stream) override;
  FrAmf0Any* clone() override;
};

class FrAmf0ObjectEOF : public FrAmf0Any {
 public:
  FrAmf0ObjectEOF();
  ~FrAmf0ObjectEOF() override;

  int encoded_size() override;
  int decode(FrStream* stream) override;
  int encode(FrStream* stream) override;
  FrAmf0Any* clone() override;
};

// Named values in the order they were set; names compare byte for byte. Owns every value.
class FrUnSortedHashtable {
 public:
  FrUnSortedHashtable();
  virtual ~FrUnSortedHashtable();
  FrUnSortedHashtable(const FrUnSortedHashtable&) = delete;
  FrUnSortedHashtable& operator=(const FrUnSortedHashtable&) = delete;

  virtual int count();
  virtual void clear();
  virtual std::string key_at(int index);
  virtual const char* key_c_str_at(int index);
  virtual FrAmf0Any* value_at(int index);
  // Deletes the first entry of that name, then appends the pair unless value is NULL: a
  // replaced property moves to the end.
  virtual void set(const std::string& name, FrAmf0Any* value);
  virtual FrAmf0Any* get(const std::string& name);
  virtual FrAmf0Any* get_if_string(const std::string& name);
  virtual FrAmf0Any* get_if_number(const std::string& name);
  // Every entry of that name.
  virtual void remove(const std::string& name);
  // A clone of every entry of other, set in its order.
  virtual void copy_from(FrUnSortedHashtable* other);

 private:
  // A peer's object may hold many thousands of names, given more than once: a name is found
  // through positions, and a replaced or removed entry stays in place with a NULL value until
  // compact, so that reading such an object takes time linear in its size.
  void compact();
  // A live entry at index, compacting first.
  std::pair<std::string, FrAmf0Any*>& entry_at(int index);

  std::vector<std::pair<std::string, FrAmf0Any*>> properties;
  // The index in properties of the one live entry of each name.
  std::unordered_map<std::string, size_t> positions;
};

}  // namespace _fr_internal

class FrAmf0Object : public FrAmf0Any {
 public:
  FrAmf0Object();
  ~FrAmf0Object() override;

  int encoded_size() override;
  int decode(FrStream* stream) override;
  int encode(FrStream* stream) override;
  FrAmf0Any* clone() override;

  virtual void clear();
  virtual int count();
  virtual std::string key_at(int index);
  virtual const char* key_c_str_at(int index);
  virtual FrAmf0Any* value_at(int index);
  virtual void set(const std::string& name, FrAmf0Any* value);
  virtual FrAmf0Any* get(const std::string& name);
  virtual FrAmf0Any* get_if_string(const std::string& name);
  virtual FrAmf0Any* get_if_number(const std::string& name);
  virtual void remove(const std::string& name);

 private:
  _fr_internal::FrUnSortedHashtable* properties;
  _fr_internal::FrAmf0ObjectEOF* eof;
};

class FrAmf0EcmaArray : public FrAmf0Any {
 public:
  // The count read from the wire (0 for an array built here), written back as it is; the
  // properties run to the object end whatever it says.
  int32_t wire_count;

  FrAmf0EcmaArray();
  ~FrAmf0EcmaArray() override;

  int encoded_size() override;
  int decode(FrStream* stream) override;
  int encode(FrStream* stream) override;
  FrAmf0Any* clone() override;

  virtual void clear();
  virtual int count();
  virtual std::string key_at(int index);
  virtual const char* key_c_str_at(int index);
  virtual FrAmf0Any* value_at(int index);
  virtual void set(const std::string& name, FrAmf0Any* value);
  virtual FrAmf0Any* get(const std::string& name);
  virtual FrAmf0Any* get_if_string(const std::string& name);
  virtual FrAmf0Any* get_if_number(const std::string& name);

 private:
  _fr_internal::FrUnSortedHashtable* properties;
  _fr_internal::FrAmf0ObjectEOF* eof;
};

class FrAmf0StrictArray : public FrAmf0Any {
 public:
  // The count written on the wire: the number of elements appended, or the count read.
  int32_t wire_count;

  FrAmf0StrictArray();
  ~FrAmf0StrictArray() override;

  int encoded_size() override;
  int decode(FrStream* stream) override;
  int encode(FrStream* stream) override;
  FrAmf0Any* clone() override;

  virtual void clear();
  virtual int count();
  virtual FrAmf0Any* at(int index);
  virtual void append(FrAmf0Any* value);

 private:
  std::vector<FrAmf0Any*> properties;
};

// Single fields of command and data bodies, each 0 or an error number.
int fr_amf0_decode_any(FrStream* stream, FrAmf0Any** ppvalue);
int fr_amf0_encode_any(FrStream* stream, FrAmf0Any* value);
int fr_amf0_decode_string(FrStream* stream, std::string& value);
int fr_amf0_encode_string(FrStream* stream, const std::string& value);
int fr_amf0_decode_boolean(FrStream* stream, bool& value);
int fr_amf0_encode_boolean(FrStream* stream, bool value);
int fr_amf0_decode_number(FrStream* stream, double& value);
int fr_amf0_encode_number(FrStream* stream, double value);
int fr_amf0_decode_null(FrStream* stream);
int fr_amf0_encode_null(FrStream* stream);
int fr_amf0_decode_undefined(FrStream* stream);
int fr_amf0_encode_undefined(FrStream* stream);
// A length-prefixed text without marker. An empty one leaves value as it was.
int fr_amf0_decode_utf8(FrStream* stream, std::string& value);
int fr_amf0_encode_utf8(FrStream* stream, const std::string& value);
// The next three bytes are 00 00 09; consumes nothing.
bool fr_amf0_is_object_end(FrStream* stream);
int fr_amf0_encode_object_end(FrStream* stream, _fr_internal::FrAmf0ObjectEOF* value);

// Exact encoded sizes, so that a body can be sized before it is written; 0 for NULL.
int fr_amf0_size_utf8(const std::string& value);
int fr_amf0_size_string(const std::string& value);
int fr_amf0_size_number();
int fr_amf0_size_date();
int fr_amf0_size_null();
int fr_amf0_size_undefined();
int fr_amf0_size_boolean();
int fr_amf0_size_object_eof();
int fr_amf0_size_object(FrAmf0Object* value);
int fr_amf0_size_ecma_array(FrAmf0EcmaArray* value);
int fr_amf0_size_strict_array(FrAmf0StrictArray* value);
int fr_amf0_size_any(FrAmf0Any* value);

// A decoded number that must become an int (an id, a count), truncated towards zero. NaN and
// values outside the int range give ERROR_AMF0_DECODE, since converting them is undefined.
int fr_amf0_number_to_int(double value, int& out);
