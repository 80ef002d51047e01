/*
 * Converts between AMF0 bytes and a tree of FrAmf0Any nodes. Decoding enters at
 * fr_amf0_decode_any, where discovery peeks at the marker and creates the matching node, whose own
 * decode then reads the marker again and its content; containers call back into fr_amf0_decode_any
 * for each value they hold. Encoding walks the tree the same way, and the size functions have to
 * match byte for byte what it writes. Containers own their values and delete them. Two counters
 * kept per thread limit how deep a decode may nest and how many values it may create.
 */
#include "flowrelay/rtmp/amf0.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/stream.h"

using namespace _fr_internal;

namespace {

// The first byte of a value on the wire, which also serves as the node's type tag in memory. That
// the number marker is zero matters in discovery, since the object end begins with zeros as well.
constexpr char kNumber = 0x00;
constexpr char kBoolean = 0x01;
constexpr char kString = 0x02;
constexpr char kObject = 0x03;
constexpr char kNull = 0x05;
constexpr char kUndefined = 0x06;
constexpr char kEcmaArray = 0x08;
constexpr char kObjectEnd = 0x09;
constexpr char kStrictArray = 0x0A;
constexpr char kDate = 0x0B;

// The largest length that the unsigned 16-bit prefix can hold.
constexpr int kUtf8MaxLength = 0xFFFF;

// No real message nests containers this deep; a crafted one could otherwise recurse until the
// stack overflows.
constexpr int kMaxNesting = 64;
// Containers whose decode is running on this thread. Above zero it also tells fr_amf0_decode_any
// that the value it reads sits inside a container and has to be counted.
thread_local int nesting_depth = 0;

// A decoded value takes tens of bytes for its one byte on the wire: without a bound, a body of
// 16 MiB would take the address space of a 32-bit process. Metadata with an index of every key
// frame of a day's recording stays well within it.
constexpr int kMaxContainedValues = 262144;
// Values that the containers of the outermost decode on this thread have read so far.
thread_local int contained_values = 0;

// Counts the containers being decoded on this thread for as long as one decode runs; the
// outermost one starts the count of the values they read.
class NestingScope {
 public:
  // The old depth is tested, so only the outermost container resets the value count; nested ones
  // go on adding to it.
  NestingScope() {
    if (nesting_depth++ == 0) contained_values = 0;
  }
  // Runs on each return path, a failed check included, so the depth is back at zero when the
  // outermost decode ends.
  ~NestingScope() { --nesting_depth; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

  // Meant to be called right after construction, when the depth already includes this container:
  // the 64th level passes and the 65th is refused.
  int check() {
    if (nesting_depth <= kMaxNesting) return 0;
    int ret = ERROR_AMF0_DECODE;
    fr_error("amf0 check nesting depth failed. depth=%d, max=%d, ret=%d", nesting_depth, kMaxNesting, ret);
    return ret;
  }
};

// The marker texts of every kind differ only in the kind's name.
int read_marker(FrStream* stream, const char* kind, char required) {
  // The marker byte is consumed even when it is the wrong one; a caller that wants to look first
  // has to peek, as discovery does.
  int ret = ERROR_AMF0_DECODE;
  if (!stream->require(1)) {
    fr_error("amf0 read %s marker failed. ret=%d", kind, ret);
    return ret;
  }
  int8_t marker = stream->read_int8();
  if (marker != required) {
    fr_error("amf0 check %s marker failed. marker=%#x, required=%#x, ret=%d", kind, marker, required, ret);
    return ret;
  }
  return 0;
}

// Counterpart of read_marker, for the single marker byte in front of a value's content.
int write_marker(FrStream* stream, const char* kind, char marker) {
  if (!stream->require(1)) {
    int ret = ERROR_AMF0_ENCODE;
    fr_error("amf0 write %s marker failed. ret=%d", kind, ret);
    return ret;
  }
  stream->write_int8(marker);
  return 0;
}

// Properties of an object or an ECMA array, up to and including the object end. A stream that
// ends first ends the read with what was read so far.
int decode_properties(FrStream* stream, const char* kind, FrUnSortedHashtable* properties, FrAmf0ObjectEOF* eof) {
  // Stays 0 when the stream runs out, which is how a missing object end is accepted.
  int ret = 0;
  while (!stream->empty()) {
    // Tested before a name is read, because the object end starts with 00 00 and would otherwise
    // be taken for an empty name.
    if (fr_amf0_is_object_end(stream)) {
      if ((ret = eof->decode(stream)) != 0) {
        fr_error("amf0 %s read eof failed. ret=%d", kind, ret);
      }
      return ret;
    }
    std::string name;
    if ((ret = fr_amf0_decode_utf8(stream, name)) != 0) {
      fr_error("amf0 %s read property name failed. ret=%d", kind, ret);
      return ret;
    }
    // Set only on success; after a failure there is nothing here to free, and the properties read
    // so far stay in the table.
    FrAmf0Any* value = nullptr;
    if ((ret = fr_amf0_decode_any(stream, &value)) != 0) {
      fr_error("amf0 %s read property_value failed. name=%s, ret=%d", kind, name.c_str(), ret);
      return ret;
    }
    // The table takes ownership. When a name occurs twice, the later value replaces the earlier
    // one, which is deleted.
    properties->set(name, value);
  }
  return 0;
}

// Writes names and values in the table's order, then the object end. A name longer than 65535
// bytes stops it with an error, after the earlier properties are already in the stream.
int encode_properties(FrStream* stream, const char* kind, FrUnSortedHashtable* properties, FrAmf0ObjectEOF* eof) {
  int ret = 0;
  for (int i = 0; i < properties->count(); i++) {
    if ((ret = fr_amf0_encode_utf8(stream, properties->key_at(i))) != 0) {
      fr_error("write %s property name failed. ret=%d", kind, ret);
      return ret;
    }
    if ((ret = fr_amf0_encode_any(stream, properties->value_at(i))) != 0) {
      fr_error("write %s property value failed. ret=%d", kind, ret);
      return ret;
    }
  }
  if ((ret = eof->encode(stream)) != 0) {
    fr_error("write %s eof failed. ret=%d", kind, ret);
  }
  return ret;
}

// Counts the names and values only; the containers add their marker, any count field and the
// object end themselves.
int properties_size(FrUnSortedHashtable* properties) {
  int size = 0;
  for (int i = 0; i < properties->count(); i++) {
    size += fr_amf0_size_utf8(properties->key_at(i)) + fr_amf0_size_any(properties->value_at(i));
  }
  return size;
}

void fr_amf0_write_indent(std::stringstream& ss, int level) {
  for (int i = 0; i < level; i++) ss << "    ";
}

// Writes one value and ends its line; containers then write one indented line per entry and
// recurse. The caller has already written whatever precedes the value on its first line.
void fr_amf0_dump_value(FrAmf0Any* any, std::stringstream& ss, int level) {
  // Nested containers continue the line of their name and indent their own entries deeper.
  auto entry = [&](FrAmf0Any* value) { fr_amf0_dump_value(value, ss, value->is_container() ? level + 1 : 0); };

  if (any->is_boolean()) {
    ss << "Boolean " << (any->as_boolean() ? "true" : "false") << '\n';
  } else if (any->is_number()) {
    ss << "Number " << any->as_number() << '\n';
  } else if (any->is_string()) {
    ss << "String " << any->as_string() << '\n';
  } else if (any->is_date()) {
    // The time zone is shown as unsigned hex too, so -1 prints as ffff. The switch back to decimal
    // at the end is needed because std::hex would stay in force for later item counts.
    ss << "Date " << std::hex << static_cast<uint64_t>(any->as_date()) << "/"
       << static_cast<uint16_t>(any->as_time_zone()) << std::dec << '\n';
  } else if (any->is_null()) {
    ss << "Null" << '\n';
  } else if (any->is_ecma_array()) {
    FrAmf0EcmaArray* array = any->as_ecma_array();
    ss << "EcmaArray (" << array->count() << " items)" << '\n';
    for (int i = 0; i < array->count(); i++) {
      fr_amf0_write_indent(ss, level + 1);
      ss << "Elem '" << array->key_at(i) << "' ";
      entry(array->value_at(i));
    }
  } else if (any->is_strict_array()) {
    FrAmf0StrictArray* array = any->as_strict_array();
    ss << "StrictArray (" << array->count() << " items)" << '\n';
    for (int i = 0; i < array->count(); i++) {
      fr_amf0_write_indent(ss, level + 1);
      ss << "Elem ";
      entry(array->at(i));
    }
  } else if (any->is_object()) {
    FrAmf0Object* object = any->as_object();
    ss << "Object (" << object->count() << " items)" << '\n';
    for (int i = 0; i < object->count(); i++) {
      fr_amf0_write_indent(ss, level + 1);
      ss << "Property '" << object->key_at(i) << "' ";
      entry(object->value_at(i));
    }
  } else {
    // Reached by undefined values and object ends, which have no text of their own here.
    ss << "Unknown" << '\n';
  }
}

}  // namespace

// The marker is set here by each subclass and is what the is_ functions test, while the as_
// functions go by the C++ type; a new subclass has to keep the two in step.
FrAmf0Any::FrAmf0Any(char m) : marker(m) {}

FrAmf0Any::~FrAmf0Any() = default;

bool FrAmf0Any::is_string() { return marker == kString; }
bool FrAmf0Any::is_boolean() { return marker == kBoolean; }
bool FrAmf0Any::is_number() { return marker == kNumber; }
bool FrAmf0Any::is_null() { return marker == kNull; }
bool FrAmf0Any::is_undefined() { return marker == kUndefined; }
bool FrAmf0Any::is_object() { return marker == kObject; }
bool FrAmf0Any::is_object_end() { return marker == kObjectEnd; }
bool FrAmf0Any::is_ecma_array() { return marker == kEcmaArray; }
bool FrAmf0Any::is_strict_array() { return marker == kStrictArray; }
bool FrAmf0Any::is_date() { return marker == kDate; }

// Counts the object end as a container, although it holds no values.
bool FrAmf0Any::is_container() { return is_object() || is_object_end() || is_ecma_array() || is_strict_array(); }

// Like the other as_ functions, it requires the node to be of the right type, so check with
// is_string first. The text is returned as a copy.
std::string FrAmf0Any::as_string() {
  FrAmf0String* p = dynamic_cast<FrAmf0String*>(this);
  fr_assert(p != 0);
  return p->value;
}

// Points into the node's own string, so it holds only until the value changes or the node is
// deleted. Text with a NUL inside looks shorter through it than it is.
const char* FrAmf0Any::as_c_string() {
  FrAmf0String* p = dynamic_cast<FrAmf0String*>(this);
  fr_assert(p != 0);
  return p->value.c_str();
}

bool FrAmf0Any::as_boolean() {
  FrAmf0Boolean* p = dynamic_cast<FrAmf0Boolean*>(this);
  fr_assert(p != 0);
  return p->value;
}

double FrAmf0Any::as_number() {
  FrAmf0Number* p = dynamic_cast<FrAmf0Number*>(this);
  fr_assert(p != 0);
  return p->value;
}

int64_t FrAmf0Any::as_date() {
  FrAmf0Date* p = dynamic_cast<FrAmf0Date*>(this);
  fr_assert(p != 0);
  return p->date();
}

int16_t FrAmf0Any::as_time_zone() {
  FrAmf0Date* p = dynamic_cast<FrAmf0Date*>(this);
  fr_assert(p != 0);
  return p->time_zone();
}

// The result is this same node under its own type, not a copy, so ownership does not move.
FrAmf0Object* FrAmf0Any::as_object() {
  FrAmf0Object* p = dynamic_cast<FrAmf0Object*>(this);
  fr_assert(p != 0);
  return p;
}

FrAmf0EcmaArray* FrAmf0Any::as_ecma_array() {
  FrAmf0EcmaArray* p = dynamic_cast<FrAmf0EcmaArray*>(this);
  fr_assert(p != 0);
  return p;
}

FrAmf0StrictArray* FrAmf0Any::as_strict_array() {
  FrAmf0StrictArray* p = dynamic_cast<FrAmf0StrictArray*>(this);
  fr_assert(p != 0);
  return p;
}

// Changes the number in place, which spares replacing the node in its container; the node has to
// be a number already.
void FrAmf0Any::assign_number(double value) {
  FrAmf0Number* p = dynamic_cast<FrAmf0Number*>(this);
  fr_assert(p != 0);
  p->value = value;
}

// Renders the tree as text in a new array that the caller has to release with delete[]. The same
// pointer is returned and stored in pdata, so it must be released once. psize leaves out the
// closing NUL, and either argument may be null.
char* FrAmf0Any::dump_text(char** pdata, int* psize) {
  std::stringstream ss;
  // Together with std::fixed this prints one decimal, so 25 appears as 25.0.
  ss.precision(1);
  ss << std::fixed;
  fr_amf0_dump_value(this, ss, 0);

  std::string text = ss.str();
  char* data = new char[text.length() + 1];
  std::memcpy(data, text.data(), text.length());
  data[text.length()] = '\0';
  if (pdata) *pdata = data;
  if (psize) *psize = static_cast<int>(text.length());
  return data;
}

// A null pointer becomes an empty string, since std::string must not be built from null. Like the
// other factories here, it returns a new node that belongs to the caller until a container takes
// it.
FrAmf0Any* FrAmf0Any::new_string(const char* value) { return new FrAmf0String(value ? value : ""); }
FrAmf0Any* FrAmf0Any::new_boolean(bool value) { return new FrAmf0Boolean(value); }
FrAmf0Any* FrAmf0Any::new_number(double value) { return new FrAmf0Number(value); }
FrAmf0Any* FrAmf0Any::new_null() { return new FrAmf0Null(); }
FrAmf0Any* FrAmf0Any::new_undefined() { return new FrAmf0Undefined(); }
FrAmf0Object* FrAmf0Any::new_object() { return new FrAmf0Object(); }
FrAmf0Any* FrAmf0Any::new_object_end() { return new FrAmf0ObjectEOF(); }
FrAmf0EcmaArray* FrAmf0Any::new_ecma_array() { return new FrAmf0EcmaArray(); }
FrAmf0StrictArray* FrAmf0Any::new_strict_array() { return new FrAmf0StrictArray(); }
FrAmf0Any* FrAmf0Any::new_date(int64_t value) { return new FrAmf0Date(value); }

// Creates an empty node of the type that comes next and leaves the stream where it was, because
// the node's decode expects to read the marker itself. On failure *ppvalue is null.
int FrAmf0Any::discovery(FrStream* stream, FrAmf0Any** ppvalue) {
  *ppvalue = nullptr;

  // First, so that a number marker followed by 00 09 is an object end.
  if (fr_amf0_is_object_end(stream)) {
    *ppvalue = new FrAmf0ObjectEOF();
    // The three bytes are only recognised here; decode of the new node consumes them.
    return 0;
  }

  int ret = 0;
  if (!stream->require(1)) {
    ret = ERROR_AMF0_DECODE;
    fr_error("amf0 read any marker failed. ret=%d", ret);
    return ret;
  }
  int8_t marker = stream->read_int8();
  // Steps back over the marker, so that read_marker finds it again.
  stream->advance(-1);

  switch (marker) {
    case kNumber:
      *ppvalue = new FrAmf0Number();
      return 0;
    case kBoolean:
      *ppvalue = new FrAmf0Boolean();
      return 0;
    case kString:
      *ppvalue = new FrAmf0String();
      return 0;
    case kObject:
      *ppvalue = new FrAmf0Object();
      return 0;
    case kNull:
      *ppvalue = new FrAmf0Null();
      return 0;
    case kUndefined:
      *ppvalue = new FrAmf0Undefined();
      return 0;
    case kEcmaArray:
      *ppvalue = new FrAmf0EcmaArray();
      return 0;
    case kStrictArray:
      *ppvalue = new FrAmf0StrictArray();
      return 0;
    case kDate:
      *ppvalue = new FrAmf0Date();
      return 0;
    // No node exists yet at this point, so there is nothing to free.
    default:
      ret = ERROR_AMF0_MARKER;
      fr_error("invalid amf0 message type. marker=%#x, ret=%d", marker, ret);
      return ret;
  }
}

FrAmf0String::FrAmf0String(const std::string& v) : FrAmf0Any(kString), value(v) {}
FrAmf0String::~FrAmf0String() = default;
int FrAmf0String::encoded_size() { return fr_amf0_size_string(value); }
int FrAmf0String::decode(FrStream* stream) { return fr_amf0_decode_string(stream, value); }
int FrAmf0String::encode(FrStream* stream) { return fr_amf0_encode_string(stream, value); }
// The bytes whole: a copy through the NUL-terminated form would end at the first NUL.
FrAmf0Any* FrAmf0String::clone() { return new FrAmf0String(value); }

FrAmf0Boolean::FrAmf0Boolean(bool v) : FrAmf0Any(kBoolean), value(v) {}
FrAmf0Boolean::~FrAmf0Boolean() = default;
int FrAmf0Boolean::encoded_size() { return fr_amf0_size_boolean(); }
int FrAmf0Boolean::decode(FrStream* stream) { return fr_amf0_decode_boolean(stream, value); }
int FrAmf0Boolean::encode(FrStream* stream) { return fr_amf0_encode_boolean(stream, value); }
FrAmf0Any* FrAmf0Boolean::clone() { return new FrAmf0Boolean(value); }

FrAmf0Number::FrAmf0Number(double v) : FrAmf0Any(kNumber), value(v) {}
FrAmf0Number::~FrAmf0Number() = default;
int FrAmf0Number::encoded_size() { return fr_amf0_size_number(); }
int FrAmf0Number::decode(FrStream* stream) { return fr_amf0_decode_number(stream, value); }
int FrAmf0Number::encode(FrStream* stream) { return fr_amf0_encode_number(stream, value); }
FrAmf0Any* FrAmf0Number::clone() { return new FrAmf0Number(value); }

// A date built from a value starts with time zone 0; decode and clone are what set another one.
FrAmf0Date::FrAmf0Date(int64_t v) : FrAmf0Any(kDate), date_value(v), time_zone_value(0) {}
FrAmf0Date::~FrAmf0Date() = default;
int FrAmf0Date::encoded_size() { return fr_amf0_size_date(); }

// Reads the marker, an eight-byte value and a two-byte time zone, 11 bytes in all. If the time
// zone is missing, it fails with date_value already replaced.
int FrAmf0Date::decode(FrStream* stream) {
  int ret = read_marker(stream, "date", kDate);
  if (ret != 0) return ret;
  ret = ERROR_AMF0_DECODE;
  if (!stream->require(8)) {
    fr_error("amf0 read date failed. ret=%d", ret);
    return ret;
  }
  date_value = stream->read_int64_be();
  if (!stream->require(2)) {
    fr_error("amf0 read time zone failed. ret=%d", ret);
    return ret;
  }
  time_zone_value = stream->read_int16_be();
  return 0;
}

int FrAmf0Date::encode(FrStream* stream) {
  int ret = write_marker(stream, "date", kDate);
  if (ret != 0) return ret;
  ret = ERROR_AMF0_ENCODE;
  if (!stream->require(8)) {
    fr_error("amf0 write date failed. ret=%d", ret);
    return ret;
  }
  stream->write_int64_be(date_value);
  if (!stream->require(2)) {
    fr_error("amf0 write time zone failed. ret=%d", ret);
    return ret;
  }
  stream->write_int16_be(time_zone_value);
  return 0;
}

FrAmf0Any* FrAmf0Date::clone() {
  FrAmf0Date* copy = new FrAmf0Date(date_value);
  // The constructor takes only the date, so the time zone has to be carried over separately.
  copy->time_zone_value = time_zone_value;
  return copy;
}

int64_t FrAmf0Date::date() { return date_value; }
int16_t FrAmf0Date::time_zone() { return time_zone_value; }

FrAmf0Null::FrAmf0Null() : FrAmf0Any(kNull) {}
FrAmf0Null::~FrAmf0Null() = default;
int FrAmf0Null::encoded_size() { return fr_amf0_size_null(); }
int FrAmf0Null::decode(FrStream* stream) { return fr_amf0_decode_null(stream); }
int FrAmf0Null::encode(FrStream* stream) { return fr_amf0_encode_null(stream); }
FrAmf0Any* FrAmf0Null::clone() { return new FrAmf0Null(); }

FrAmf0Undefined::FrAmf0Undefined() : FrAmf0Any(kUndefined) {}
FrAmf0Undefined::~FrAmf0Undefined() = default;
int FrAmf0Undefined::encoded_size() { return fr_amf0_size_undefined(); }
int FrAmf0Undefined::decode(FrStream* stream) { return fr_amf0_decode_undefined(stream); }
int FrAmf0Undefined::encode(FrStream* stream) { return fr_amf0_encode_undefined(stream); }
FrAmf0Any* FrAmf0Undefined::clone() { return new FrAmf0Undefined(); }

FrAmf0ObjectEOF::FrAmf0ObjectEOF() : FrAmf0Any(kObjectEnd) {}
FrAmf0ObjectEOF::~FrAmf0ObjectEOF() = default;
int FrAmf0ObjectEOF::encoded_size() { return fr_amf0_size_object_eof(); }

// Expects 00 00 09: an empty name's length followed by the end marker. Both parts are checked
// again here, since decode can also be called without a peek before it.
int FrAmf0ObjectEOF::decode(FrStream* stream) {
  int ret = ERROR_AMF0_DECODE;
  if (!stream->require(2)) {
    fr_error("amf0 read object eof value failed. ret=%d", ret);
    return ret;
  }
  int16_t value = stream->read_int16_be();
  if (value != 0) {
    fr_error("amf0 read object eof value check failed. must be 0x00, actual is %#x, ret=%d", value, ret);
    return ret;
  }
  return read_marker(stream, "object eof", kObjectEnd);
}

int FrAmf0ObjectEOF::encode(FrStream* stream) {
  if (!stream->require(2)) {
    int ret = ERROR_AMF0_ENCODE;
    fr_error("amf0 write object eof value failed. ret=%d", ret);
    return ret;
  }
  stream->write_int16_be(0);
  return write_marker(stream, "object eof", kObjectEnd);
}

FrAmf0Any* FrAmf0ObjectEOF::clone() { return new FrAmf0ObjectEOF(); }

// Holds named values in insertion order. The vector properties keeps the entries, and positions
// maps each live name to its slot. A removed entry stays behind as a slot with a null value until
// compact closes the gaps, so the vector may be longer than count() says.
FrUnSortedHashtable::FrUnSortedHashtable() = default;

FrUnSortedHashtable::~FrUnSortedHashtable() { clear(); }

// Counts names rather than slots, so that removed entries are left out.
int FrUnSortedHashtable::count() { return static_cast<int>(positions.size()); }

// Slots of removed entries hold null, which delete accepts.
void FrUnSortedHashtable::clear() {
  for (auto& entry : properties) delete entry.second;
  properties.clear();
  positions.clear();
}

// Moves the live entries together, keeping their order, and corrects their positions. From the
// slots a, removed, c, the entry c moves to slot 1, its position becomes 1 and the vector shrinks
// to two.
void FrUnSortedHashtable::compact() {
  // Equal sizes mean that there are no gaps, so repeated access by index costs nothing extra.
  if (properties.size() == positions.size()) return;
  size_t live = 0;
  for (size_t i = 0; i < properties.size(); i++) {
    if (properties[i].second == nullptr) continue;
    // Has to come before the move, which may leave the name in the old slot empty.
    positions[properties[i].first] = live;
    // Skipped for an entry already in place, as it would be moved onto itself.
    if (i != live) properties[live] = std::move(properties[i]);
    live++;
  }
  // Cuts off leftover slots only. The values are plain pointers, so nothing is deleted here.
  properties.resize(live);
}

// Closes the gaps first, which makes index the place among live entries. The reference, and with
// it the pointer from key_c_str_at, holds only until the table changes. An index taken before a
// removal may name another entry afterwards.
std::pair<std::string, FrAmf0Any*>& FrUnSortedHashtable::entry_at(int index) {
  fr_assert(index >= 0);
  fr_assert(index < count());
  compact();
  return properties[static_cast<size_t>(index)];
}

std::string FrUnSortedHashtable::key_at(int index) { return entry_at(index).first; }

const char* FrUnSortedHashtable::key_c_str_at(int index) { return entry_at(index).first.c_str(); }

FrAmf0Any* FrUnSortedHashtable::value_at(int index) { return entry_at(index).second; }

// Takes ownership of value. A name already present loses its old value and moves to the end of the
// order; a null value merely removes the name.
void FrUnSortedHashtable::set(const std::string& name, FrAmf0Any* value) {
  remove(name);
  if (value == nullptr) return;
  // The slot number is the size before the entry is added, so these two lines must not be swapped.
  positions[name] = properties.size();
  properties.emplace_back(name, value);
}

// Goes through positions, which names live slots only, so no compaction is needed. The returned
// value still belongs to the table; null means that the name is absent.
FrAmf0Any* FrUnSortedHashtable::get(const std::string& name) {
  auto it = positions.find(name);
  return it == positions.end() ? nullptr : properties[it->second].second;
}

// Returns null both for a missing name and for a value of another type, so a caller needs just one
// test.
FrAmf0Any* FrUnSortedHashtable::get_if_string(const std::string& name) {
  FrAmf0Any* value = get(name);
  return value && value->is_string() ? value : nullptr;
}

FrAmf0Any* FrUnSortedHashtable::get_if_number(const std::string& name) {
  FrAmf0Any* value = get(name);
  return value && value->is_number() ? value : nullptr;
}

// set keeps one entry of a name, so there is at most one to remove.
void FrUnSortedHashtable::remove(const std::string& name) {
  auto it = positions.find(name);
  if (it == positions.end()) return;
  FrAmf0Any*& value = properties[it->second].second;
  delete value;
  // Marks the slot as removed. Without it, clear would delete the value a second time and compact
  // would take the slot for a live one.
  value = nullptr;
  positions.erase(it);
  // Bounds the removed entries by the live ones, at a cost shared out over the removals.
  if (properties.size() > 2 * positions.size()) compact();
}

// Adds deep copies to what this table already holds, replacing values of the same name; removed
// slots of the other table are skipped.
void FrUnSortedHashtable::copy_from(FrUnSortedHashtable* other) {
  for (auto& entry : other->properties) {
    if (entry.second != nullptr) set(entry.first, entry.second->clone());
  }
}

// The table and the end mark belong to the object for its whole life, so neither pointer is null
// in the methods below.
FrAmf0Object::FrAmf0Object() : FrAmf0Any(kObject), properties(new FrUnSortedHashtable()), eof(new FrAmf0ObjectEOF()) {}

// Deleting the table deletes the values in it, and so the whole subtree.
FrAmf0Object::~FrAmf0Object() {
  delete properties;
  delete eof;
}

// An object with the one property a = 1 takes 1 + (2 + 1) + 9 + 3 = 16 bytes.
int FrAmf0Object::encoded_size() { return 1 + properties_size(properties) + fr_amf0_size_object_eof(); }

// The scope has to live until decode_properties returns, since the nested values are read in
// there. Properties are added to those already present, not put in their place.
int FrAmf0Object::decode(FrStream* stream) {
  NestingScope nesting;
  int ret = nesting.check();
  if (ret != 0) return ret;
  if ((ret = read_marker(stream, "object", kObject)) != 0) return ret;
  return decode_properties(stream, "object", properties, eof);
}

int FrAmf0Object::encode(FrStream* stream) {
  int ret = write_marker(stream, "object", kObject);
  if (ret != 0) return ret;
  return encode_properties(stream, "object", properties, eof);
}

FrAmf0Any* FrAmf0Object::clone() {
  FrAmf0Object* copy = new FrAmf0Object();
  // The copy has its own end mark from the constructor, so only the properties need copying.
  copy->properties->copy_from(properties);
  return copy;
}

void FrAmf0Object::clear() { properties->clear(); }
int FrAmf0Object::count() { return properties->count(); }
std::string FrAmf0Object::key_at(int index) { return properties->key_at(index); }
const char* FrAmf0Object::key_c_str_at(int index) { return properties->key_c_str_at(index); }
FrAmf0Any* FrAmf0Object::value_at(int index) { return properties->value_at(index); }
void FrAmf0Object::set(const std::string& name, FrAmf0Any* value) { properties->set(name, value); }
FrAmf0Any* FrAmf0Object::get(const std::string& name) { return properties->get(name); }
FrAmf0Any* FrAmf0Object::get_if_string(const std::string& name) { return properties->get_if_string(name); }
FrAmf0Any* FrAmf0Object::get_if_number(const std::string& name) { return properties->get_if_number(name); }
void FrAmf0Object::remove(const std::string& name) { properties->remove(name); }

FrAmf0EcmaArray::FrAmf0EcmaArray()
    : FrAmf0Any(kEcmaArray), wire_count(0), properties(new FrUnSortedHashtable()), eof(new FrAmf0ObjectEOF()) {}

FrAmf0EcmaArray::~FrAmf0EcmaArray() {
  delete properties;
  delete eof;
}

// The additional 4 bytes are the count field that an object does not have.
int FrAmf0EcmaArray::encoded_size() { return 1 + 4 + properties_size(properties) + fr_amf0_size_object_eof(); }

int FrAmf0EcmaArray::decode(FrStream* stream) {
  NestingScope nesting;
  int ret = nesting.check();
  if (ret != 0) return ret;
  if ((ret = read_marker(stream, "ecma_array", kEcmaArray)) != 0) return ret;
  if (!stream->require(4)) {
    ret = ERROR_AMF0_DECODE;
    fr_error("amf0 read ecma_array count failed. ret=%d", ret);
    return ret;
  }
  // Kept but not used as a limit: the properties are read up to the object end, whatever number
  // the sender announced.
  wire_count = stream->read_int32_be();
  return decode_properties(stream, "ecma_array", properties, eof);
}

int FrAmf0EcmaArray::encode(FrStream* stream) {
  int ret = write_marker(stream, "ecma_array", kEcmaArray);
  if (ret != 0) return ret;
  if (!stream->require(4)) {
    ret = ERROR_AMF0_ENCODE;
    fr_error("amf0 write ecma_array count failed. ret=%d", ret);
    return ret;
  }
  stream->write_int32_be(wire_count);
  return encode_properties(stream, "ecma_array", properties, eof);
}

FrAmf0Any* FrAmf0EcmaArray::clone() {
  FrAmf0EcmaArray* copy = new FrAmf0EcmaArray();
  copy->properties->copy_from(properties);
  // Carried over separately, because copying properties does not touch the announced count.
  copy->wire_count = wire_count;
  return copy;
}

void FrAmf0EcmaArray::clear() { properties->clear(); }
int FrAmf0EcmaArray::count() { return properties->count(); }
std::string FrAmf0EcmaArray::key_at(int index) { return properties->key_at(index); }
const char* FrAmf0EcmaArray::key_c_str_at(int index) { return properties->key_c_str_at(index); }
FrAmf0Any* FrAmf0EcmaArray::value_at(int index) { return properties->value_at(index); }
void FrAmf0EcmaArray::set(const std::string& name, FrAmf0Any* value) { properties->set(name, value); }
FrAmf0Any* FrAmf0EcmaArray::get(const std::string& name) { return properties->get(name); }
FrAmf0Any* FrAmf0EcmaArray::get_if_string(const std::string& name) { return properties->get_if_string(name); }
FrAmf0Any* FrAmf0EcmaArray::get_if_number(const std::string& name) { return properties->get_if_number(name); }

FrAmf0StrictArray::FrAmf0StrictArray() : FrAmf0Any(kStrictArray), wire_count(0) {}

FrAmf0StrictArray::~FrAmf0StrictArray() { clear(); }

// There is no object end to add, as the count alone delimits a strict array.
int FrAmf0StrictArray::encoded_size() {
  int size = 1 + 4;
  for (FrAmf0Any* value : properties) size += fr_amf0_size_any(value);
  return size;
}

// Values follow the count directly, without names. A stream that ends early gives a shorter array
// and no error, and a negative count reads nothing.
int FrAmf0StrictArray::decode(FrStream* stream) {
  NestingScope nesting;
  int ret = nesting.check();
  if (ret != 0) return ret;
  if ((ret = read_marker(stream, "strict_array", kStrictArray)) != 0) return ret;
  if (!stream->require(4)) {
    ret = ERROR_AMF0_DECODE;
    fr_error("amf0 read strict_array count failed. ret=%d", ret);
    return ret;
  }
  wire_count = stream->read_int32_be();
  // The count bounds the values, and the bytes bound the count.
  for (int i = 0; i < wire_count && !stream->empty(); i++) {
    FrAmf0Any* value = nullptr;
    if ((ret = fr_amf0_decode_any(stream, &value)) != 0) {
      fr_error("amf0 strict_array read value failed. ret=%d", ret);
      // The values read so far stay in the array and are deleted with it.
      return ret;
    }
    properties.push_back(value);
  }
  return 0;
}

int FrAmf0StrictArray::encode(FrStream* stream) {
  int ret = write_marker(stream, "strict_array", kStrictArray);
  if (ret != 0) return ret;
  if (!stream->require(4)) {
    ret = ERROR_AMF0_ENCODE;
    fr_error("amf0 write strict_array count failed. ret=%d", ret);
    return ret;
  }
  stream->write_int32_be(wire_count);
  for (FrAmf0Any* value : properties) {
    if ((ret = fr_amf0_encode_any(stream, value)) != 0) {
      fr_error("write strict_array property value failed. ret=%d", ret);
      return ret;
    }
  }
  return 0;
}

FrAmf0Any* FrAmf0StrictArray::clone() {
  FrAmf0StrictArray* copy = new FrAmf0StrictArray();
  for (FrAmf0Any* value : properties) copy->append(value->clone());
  // Needed after the loop, because append sets the count to the number of values, while a decoded
  // array may have announced more than it received.
  copy->wire_count = wire_count;
  return copy;
}

void FrAmf0StrictArray::clear() {
  for (FrAmf0Any* value : properties) delete value;
  properties.clear();
  wire_count = 0;
}

int FrAmf0StrictArray::count() { return static_cast<int>(properties.size()); }

// The value still belongs to the array, and the index has to be below count().
FrAmf0Any* FrAmf0StrictArray::at(int index) {
  fr_assert(index >= 0);
  fr_assert(index < (int)properties.size());
  return properties[static_cast<size_t>(index)];
}

// Takes ownership of value, which must not be null, and brings the count to be written in line
// with the contents.
void FrAmf0StrictArray::append(FrAmf0Any* value) {
  fr_assert(value != 0);
  properties.push_back(value);
  wire_count = static_cast<int32_t>(properties.size());
}

// Reads one value of whatever type comes next. On success the caller owns *ppvalue; on failure it
// is null and a partly read node has been deleted.
int fr_amf0_decode_any(FrStream* stream, FrAmf0Any** ppvalue) {
  *ppvalue = nullptr;
  // A value outside any container is not counted, because no scope is open then. Inside one, the
  // 262144th value still passes and the next is refused, counted across all nesting levels
  // together.
  if (nesting_depth > 0 && ++contained_values > kMaxContainedValues) {
    int ret = ERROR_AMF0_DECODE;
    fr_error("amf0 check value count failed. count=%d, max=%d, ret=%d", contained_values, kMaxContainedValues, ret);
    return ret;
  }
  FrAmf0Any* value = nullptr;
  int ret = FrAmf0Any::discovery(stream, &value);
  if (ret != 0) {
    fr_error("amf0 discovery any elem failed. ret=%d", ret);
    return ret;
  }
  if ((ret = value->decode(stream)) != 0) {
    fr_error("amf0 parse elem failed. ret=%d", ret);
    delete value;
    return ret;
  }
  *ppvalue = value;
  return 0;
}

// Needs a real node, whereas fr_amf0_size_any accepts null and counts it as 0 bytes.
int fr_amf0_encode_any(FrStream* stream, FrAmf0Any* value) {
  fr_assert(value != 0);
  return value->encode(stream);
}

int fr_amf0_decode_string(FrStream* stream, std::string& value) {
  int ret = read_marker(stream, "string", kString);
  if (ret != 0) return ret;
  return fr_amf0_decode_utf8(stream, value);
}

int fr_amf0_encode_string(FrStream* stream, const std::string& value) {
  int ret = write_marker(stream, "string", kString);
  if (ret != 0) return ret;
  return fr_amf0_encode_utf8(stream, value);
}

int fr_amf0_decode_boolean(FrStream* stream, bool& value) {
  int ret = read_marker(stream, "bool", kBoolean);
  if (ret != 0) return ret;
  if (!stream->require(1)) {
    ret = ERROR_AMF0_DECODE;
    fr_error("amf0 read bool value failed. ret=%d", ret);
    return ret;
  }
  // Any non-zero byte counts as true, while encoding writes exactly 1 or 0.
  value = stream->read_int8() != 0;
  return 0;
}

int fr_amf0_encode_boolean(FrStream* stream, bool value) {
  int ret = write_marker(stream, "bool", kBoolean);
  if (ret != 0) return ret;
  if (!stream->require(1)) {
    ret = ERROR_AMF0_ENCODE;
    fr_error("amf0 write bool value failed. ret=%d", ret);
    return ret;
  }
  stream->write_int8(value ? 1 : 0);
  return 0;
}

int fr_amf0_decode_number(FrStream* stream, double& value) {
  int ret = read_marker(stream, "number", kNumber);
  if (ret != 0) return ret;
  if (!stream->require(8)) {
    ret = ERROR_AMF0_DECODE;
    fr_error("amf0 read number value failed. ret=%d", ret);
    return ret;
  }
  int64_t bits = stream->read_int64_be();
  // Copies the bit pattern, since the eight bytes are a double as it stands; an assignment would
  // convert the integer's value instead.
  std::memcpy(&value, &bits, sizeof value);
  return 0;
}

int fr_amf0_encode_number(FrStream* stream, double value) {
  int ret = write_marker(stream, "number", kNumber);
  if (ret != 0) return ret;
  if (!stream->require(8)) {
    ret = ERROR_AMF0_ENCODE;
    fr_error("amf0 write number value failed. ret=%d", ret);
    return ret;
  }
  int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  stream->write_int64_be(bits);
  return 0;
}

int fr_amf0_decode_null(FrStream* stream) { return read_marker(stream, "null", kNull); }

int fr_amf0_encode_null(FrStream* stream) { return write_marker(stream, "null", kNull); }

int fr_amf0_decode_undefined(FrStream* stream) { return read_marker(stream, "undefined", kUndefined); }

int fr_amf0_encode_undefined(FrStream* stream) { return write_marker(stream, "undefined", kUndefined); }

// Reads a two-byte length and that many bytes, without a marker, which is the form of property
// names and of a string's content.
int fr_amf0_decode_utf8(FrStream* stream, std::string& value) {
  int ret = ERROR_AMF0_DECODE;
  if (!stream->require(2)) {
    fr_error("amf0 read string length failed. ret=%d", ret);
    return ret;
  }
  // Taken as unsigned, so that 0xFFFF means 65535 bytes and not -1.
  int length = static_cast<uint16_t>(stream->read_int16_be());
  // Leaves value as the caller passed it. The callers here start with an empty string: a fresh
  // name in decode_properties, a new node from discovery.
  if (length == 0) return 0;
  if (!stream->require(length)) {
    fr_error("amf0 read string data failed. ret=%d", ret);
    return ret;
  }
  value = stream->read_as_string(length);
  return 0;
}

// Writes the length and the bytes without a marker. The length is checked before anything is
// written, so a string that is too long leaves the stream untouched.
int fr_amf0_encode_utf8(FrStream* stream, const std::string& value) {
  int ret = ERROR_AMF0_ENCODE;
  // The 2-byte length cannot say more; a cut length would corrupt everything after it.
  if (value.length() > static_cast<size_t>(kUtf8MaxLength)) {
    fr_error("amf0 check string length failed. length=%d, max=%d, ret=%d", static_cast<int>(value.length()),
             kUtf8MaxLength, ret);
    return ret;
  }
  if (!stream->require(2)) {
    fr_error("amf0 write string length failed. ret=%d", ret);
    return ret;
  }
  stream->write_int16_be(static_cast<int16_t>(value.length()));
  // An empty string is complete with its two length bytes.
  if (value.empty()) return 0;
  if (!stream->require(static_cast<int>(value.length()))) {
    fr_error("amf0 write string data failed. ret=%d", ret);
    return ret;
  }
  stream->write_from_string(value);
  return 0;
}

// Peeks for 00 00 09 and restores the position. With fewer than three bytes left the answer is
// false, not an error.
bool fr_amf0_is_object_end(FrStream* stream) {
  if (!stream->require(3)) return false;
  int flag = stream->read_int24_be();
  stream->advance(-3);
  // Read as one 24-bit number, the three bytes equal the marker exactly when the first two are
  // zero.
  return flag == kObjectEnd;
}

int fr_amf0_encode_object_end(FrStream* stream, FrAmf0ObjectEOF* value) {
  fr_assert(value != 0);
  return value->encode(stream);
}

// These sizes are used to measure a value before it is encoded, so a change to an encode function
// has to be matched here. For the string "live" the content takes 2 + 4 = 6 bytes, and 7 with the
// marker.
int fr_amf0_size_utf8(const std::string& value) { return 2 + static_cast<int>(value.length()); }
int fr_amf0_size_string(const std::string& value) { return 1 + fr_amf0_size_utf8(value); }
int fr_amf0_size_number() { return 1 + 8; }
int fr_amf0_size_date() { return 1 + 8 + 2; }
int fr_amf0_size_null() { return 1; }
int fr_amf0_size_undefined() { return 1; }
int fr_amf0_size_boolean() { return 1 + 1; }
int fr_amf0_size_object_eof() { return 2 + 1; }
int fr_amf0_size_object(FrAmf0Object* value) { return value ? value->encoded_size() : 0; }
int fr_amf0_size_ecma_array(FrAmf0EcmaArray* value) { return value ? value->encoded_size() : 0; }
int fr_amf0_size_strict_array(FrAmf0StrictArray* value) { return value ? value->encoded_size() : 0; }
int fr_amf0_size_any(FrAmf0Any* value) { return value ? value->encoded_size() : 0; }

// Converts towards zero and refuses what does not fit an int, since such a cast is undefined in
// C++. out is 0 after a refusal.
int fr_amf0_number_to_int(double value, int& out) {
  out = 0;
  // Written so that NaN, which compares false, is refused too.
  if (!(value > -2147483649.0 && value < 2147483648.0)) {
    int ret = ERROR_AMF0_DECODE;
    fr_error("amf0 convert number to int failed. value=%f, ret=%d", value, ret);
    return ret;
  }
  out = static_cast<int>(value);
  return 0;
}
