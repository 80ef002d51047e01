/*
 * Reads JSON text in two stages: a recursive parser builds a tree of plain nodes, and a second
 * pass turns that tree into typed value objects. The parser works inside the caller's text,
 * unescaping strings in place, so the nodes' keys and strings point into that buffer and the tree
 * is usable only while the buffer lives. Parse functions return the position after what they read,
 * or null after logging a failure. Nodes are linked into their parent as soon as they are made,
 * which lets one cleanup at the top free a half-built tree. Objects and arrays own the values put
 * into them.
 */
#include "flowrelay/rtmp/json.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "flowrelay/media/coding.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/log.h"

namespace {

// Each derived constructor stores its own marker, and the is_ methods compare against it. The base
// constructor's 0 matches none of them.
constexpr char kMarkerBoolean = 1;
constexpr char kMarkerString = 2;
constexpr char kMarkerObject = 3;
constexpr char kMarkerInteger = 4;
constexpr char kMarkerNumber = 5;
constexpr char kMarkerNull = 6;
constexpr char kMarkerArray = 7;

// The numbers in the failure records name the place of each check.
void parse_failed(int place, const char* what, const char* at) {
  fr_warn("NXJSON PARSE ERROR (%d): %s at %s", place, what, at);
}

// p stands at a "/"; returns the position after the comment, or null.
char* skip_comment(char* p) {
  if (p[1] == '/') {
    char* line_feed = std::strchr(p, '\n');
    // A line comment must end in a line feed; one that runs to the end of the text fails the
    // parse.
    if (line_feed == nullptr) {
      parse_failed(1, "endless comment", p);
      return nullptr;
    }
    return line_feed + 1;
  }
  if (p[1] == '*') return fr_json_skip_block_comment(p + 2);
  parse_failed(2, "unexpected chars", p);
  return nullptr;
}

// Four hexadecimal digits at p, read no further than the first that is not one; -1 then.
int read_hex4(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = fr_json_hex_value(p[i]);
    if (digit < 0) return -1;
    // The digits of 00E9 take the value through 0, 0, 14 and 233.
    value = value * 16 + digit;
  }
  return value;
}

// Returned by the lookups in place of null. It has no children, so a lookup on it gives the same
// node again and calls can be chained without null checks.
const FrJsonNode kNullNode = {};

}  // namespace

FrJsonAny::FrJsonAny() : marker(0) {}

FrJsonAny::~FrJsonAny() = default;

bool FrJsonAny::is_string() { return marker == kMarkerString; }
bool FrJsonAny::is_boolean() { return marker == kMarkerBoolean; }
bool FrJsonAny::is_integer() { return marker == kMarkerInteger; }
// Integers and numbers are separate kinds: the text 2 passes is_integer and 2.0 passes is_number,
// never both.
bool FrJsonAny::is_number() { return marker == kMarkerNumber; }
bool FrJsonAny::is_object() { return marker == kMarkerObject; }
bool FrJsonAny::is_array() { return marker == kMarkerArray; }
bool FrJsonAny::is_null() { return marker == kMarkerNull; }

// The as_ methods demand the matching kind and convert nothing, so as_number on an integer value
// fails its assertion. Check with the is_ method first. The marker is what makes the downcast
// valid.
std::string FrJsonAny::as_string() {
  FrJsonString* p = is_string() ? static_cast<FrJsonString*>(this) : nullptr;
  fr_assert(p != 0);
  return p->value;
}

bool FrJsonAny::as_boolean() {
  FrJsonBoolean* p = is_boolean() ? static_cast<FrJsonBoolean*>(this) : nullptr;
  fr_assert(p != 0);
  return p->value;
}

int64_t FrJsonAny::as_integer() {
  FrJsonInteger* p = is_integer() ? static_cast<FrJsonInteger*>(this) : nullptr;
  fr_assert(p != 0);
  return p->value;
}

double FrJsonAny::as_number() {
  FrJsonNumber* p = is_number() ? static_cast<FrJsonNumber*>(this) : nullptr;
  fr_assert(p != 0);
  return p->value;
}

// The result is this same object, not a copy; it must not be deleted separately from the value it
// came from.
FrJsonObject* FrJsonAny::as_object() {
  FrJsonObject* p = is_object() ? static_cast<FrJsonObject*>(this) : nullptr;
  fr_assert(p != 0);
  return p;
}

FrJsonArray* FrJsonAny::as_array() {
  FrJsonArray* p = is_array() ? static_cast<FrJsonArray*>(this) : nullptr;
  fr_assert(p != 0);
  return p;
}

FrJsonAny* FrJsonAny::new_string(const char* value) { return new FrJsonString(value); }
FrJsonAny* FrJsonAny::new_boolean(bool value) { return new FrJsonBoolean(value); }
FrJsonAny* FrJsonAny::new_integer(int64_t value) { return new FrJsonInteger(value); }
FrJsonAny* FrJsonAny::new_number(double value) { return new FrJsonNumber(value); }
FrJsonAny* FrJsonAny::new_null() { return new FrJsonNull(); }
FrJsonObject* FrJsonAny::new_object() { return new FrJsonObject(); }
FrJsonArray* FrJsonAny::new_array() { return new FrJsonArray(); }

FrJsonAny* FrJsonAny::parse(char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  FrJsonNode* tree = fr_json_parse_text(text, nullptr);
  if (tree == nullptr) return nullptr;
  FrJsonAny* value = fr_json_tree_to_value(tree);
  // The conversion reads the nodes, so the tree can be freed only after it.
  fr_json_free_tree(tree);
  return value;
}

// A null pointer becomes an empty string.
FrJsonString::FrJsonString(const char* value) : value(value != nullptr ? value : "") { marker = kMarkerString; }
FrJsonString::~FrJsonString() = default;

FrJsonBoolean::FrJsonBoolean(bool value) : value(value) { marker = kMarkerBoolean; }
FrJsonBoolean::~FrJsonBoolean() = default;

FrJsonInteger::FrJsonInteger(int64_t value) : value(value) { marker = kMarkerInteger; }
FrJsonInteger::~FrJsonInteger() = default;

FrJsonNumber::FrJsonNumber(double value) : value(value) { marker = kMarkerNumber; }
FrJsonNumber::~FrJsonNumber() = default;

FrJsonNull::FrJsonNull() { marker = kMarkerNull; }
FrJsonNull::~FrJsonNull() = default;

FrJsonObject::FrJsonObject() { marker = kMarkerObject; }

FrJsonObject::~FrJsonObject() {
  // Deleting a value deletes what it holds in turn, so deleting the root releases the whole
  // structure.
  for (auto& property : properties) delete property.second;
  properties.clear();
}

int FrJsonObject::count() { return static_cast<int>(properties.size()); }

std::string FrJsonObject::key_at(int index) {
  fr_assert(index >= 0);
  fr_assert(index < count());
  return properties[static_cast<size_t>(index)].first;
}

// Positions are in order of setting and shift when a key is set again. The object keeps ownership
// of the returned value.
FrJsonAny* FrJsonObject::value_at(int index) {
  fr_assert(index >= 0);
  fr_assert(index < count());
  return properties[static_cast<size_t>(index)].second;
}

// Takes ownership of value. A key that is already present loses its old value and moves to the
// end: setting a=1, b=2, a=3 leaves b=2, a=3.
void FrJsonObject::set(std::string key, FrJsonAny* value) {
  if (value == nullptr) {
    fr_warn("add a NULL propertity %s", key.c_str());
    // A null value leaves an existing property of that name untouched.
    return;
  }
  for (auto it = properties.begin(); it != properties.end(); ++it) {
    if (it->first == key) {
      delete it->second;
      properties.erase(it);
      break;
    }
  }
  properties.emplace_back(key, value);
}

// Scans in order and returns a borrowed pointer, valid until the key is set again or the object is
// deleted; null means the key is absent.
FrJsonAny* FrJsonObject::get(std::string key) {
  for (auto& property : properties) {
    if (property.first == key) return property.second;
  }
  return nullptr;
}

// The get_if_ methods return null both for a missing key and for a value of another kind, so a
// non-null result can go straight to the matching as_ method.
FrJsonAny* FrJsonObject::get_if_string(std::string key) {
  FrJsonAny* value = get(key);
  return value != nullptr && value->is_string() ? value : nullptr;
}

FrJsonAny* FrJsonObject::get_if_integer(std::string key) {
  FrJsonAny* value = get(key);
  return value != nullptr && value->is_integer() ? value : nullptr;
}

FrJsonAny* FrJsonObject::get_if_boolean(std::string key) {
  FrJsonAny* value = get(key);
  return value != nullptr && value->is_boolean() ? value : nullptr;
}

FrJsonArray::FrJsonArray() { marker = kMarkerArray; }

FrJsonArray::~FrJsonArray() {
  for (FrJsonAny* element : elements) delete element;
  elements.clear();
}

int FrJsonArray::count() { return static_cast<int>(elements.size()); }

FrJsonAny* FrJsonArray::at(int index) {
  fr_assert(index >= 0);
  fr_assert(index < count());
  return elements[static_cast<size_t>(index)];
}

// The array takes ownership and deletes the value in its destructor, so a value must not be placed
// in two containers.
void FrJsonArray::append(FrJsonAny* value) { elements.push_back(value); }

// Returns the root node, to be released with fr_json_free_tree, or null. The text must outlive the
// tree, because keys and strings point into it.
FrJsonNode* fr_json_parse_text(char* text, FrJsonCodepointWriter writer) {
  FrJsonNode parent = {};
  if (fr_json_parse_value(&parent, nullptr, text, writer, 0) == nullptr) {
    // A failed parse may leave nodes under the local parent. That parent is not heap memory, so
    // its children are freed one by one, the next link being read before the node goes.
    for (FrJsonNode* child = parent.child; child != nullptr;) {
      FrJsonNode* next = child->next;
      fr_json_free_tree(child);
      child = next;
    }
    return nullptr;
  }
  return parent.child;
}

FrJsonNode* fr_json_parse_text_utf8(char* text) { return fr_json_parse_text(text, fr_json_write_utf8); }

// Reads one value at p, adds it to parent under key, and returns the position after it. The one
// exception is "]": it is returned unconsumed and no node is added, which is how an array learns
// that it has ended. The loop exists to step over blanks and comments before the value.
char* fr_json_parse_value(FrJsonNode* parent, char* key, char* p, FrJsonCodepointWriter writer, int depth) {
  for (;;) {
    switch (*p) {
      case '\0':
        parse_failed(3, "unexpected end of text", p);
        return nullptr;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      // A comma is treated as a blank, so [1,2] and [1 2] give the same two elements.
      case ',':
        ++p;
        break;
      case '/':
        if ((p = skip_comment(p)) == nullptr) return nullptr;
        break;
      case '{': {
        // Bounds the recursion here, and with it that of the later passes over the tree. The
        // outermost value has depth 0, so at most FR_JSON_MAX_DEPTH containers can be nested.
        if (depth >= FR_JSON_MAX_DEPTH) {
          parse_failed(4, "nesting too deep", p);
          return nullptr;
        }
        // Linked to the parent before its members are read, so an error further in leaves it
        // reachable for the cleanup in fr_json_parse_text.
        FrJsonNode* js = fr_json_new_node(FR_JSON_OBJECT, key, parent);
        ++p;
        for (;;) {
          char* new_key = nullptr;
          if ((p = fr_json_parse_key(&new_key, p, writer)) == nullptr) return nullptr;
          // No key means p stands at the closing "}", which is consumed here; an empty object gets
          // here on the first pass.
          if (new_key == nullptr) return p + 1;
          if ((p = fr_json_parse_value(js, new_key, p, writer, depth + 1)) == nullptr) return nullptr;
        }
      }
      case '[': {
        if (depth >= FR_JSON_MAX_DEPTH) {
          parse_failed(5, "nesting too deep", p);
          return nullptr;
        }
        FrJsonNode* js = fr_json_new_node(FR_JSON_ARRAY, key, parent);
        ++p;
        for (;;) {
          if ((p = fr_json_parse_value(js, nullptr, p, writer, depth + 1)) == nullptr) return nullptr;
          // Holds either when the call above found no further element or when "]" directly follows
          // the element just read. For [[1]] the inner call returns just past its own bracket, at
          // the outer one.
          if (*p == ']') return p + 1;
        }
      }
      case ']':
        return p;
      case '"': {
        FrJsonNode* js = fr_json_new_node(FR_JSON_STRING, key, parent);
        char* end = nullptr;
        // On success end is just past the closing quote; the value itself is a pointer into the
        // text.
        if ((js->text_value = fr_json_unescape_string(p + 1, &end, writer)) == nullptr) return nullptr;
        return end;
      }
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        FrJsonNode* js = fr_json_new_node(FR_JSON_INTEGER, key, parent);
        char* end = nullptr;
        // A 32-bit long conversion: out-of-range values stop at the int32 ends, whatever the
        // width of long on this platform.
        long long value = std::strtoll(p, &end, 0);
        if (end == p) {
          parse_failed(6, "invalid number", p);
          return nullptr;
        }
        // 5000000000 is stored as 2147483647.
        if (value > INT32_MAX) value = INT32_MAX;
        if (value < INT32_MIN) value = INT32_MIN;
        js->int_value = static_cast<int32_t>(value);
        // The integer read stops at the fraction or exponent, so the number is read again from its
        // start: 1.5e3 first gives 1, then 1500. Then int_value keeps the 1. An integer fills
        // dbl_value as well, so that field is valid for both types.
        if (*end == '.' || *end == 'e' || *end == 'E') {
          js->type = FR_JSON_DOUBLE;
          js->dbl_value = std::strtod(p, &end);
          if (end == p) {
            parse_failed(7, "invalid number", p);
            return nullptr;
          }
        } else {
          js->dbl_value = js->int_value;
        }
        return end;
      }
      case 't':
        // strncmp stops at a terminating NUL, so a text that ends early is not read past its end.
        if (std::strncmp(p, "true", 4) == 0) {
          fr_json_new_node(FR_JSON_BOOLEAN, key, parent)->int_value = 1;
          return p + 4;
        }
        parse_failed(8, "unexpected chars", p);
        return nullptr;
      case 'f':
        if (std::strncmp(p, "false", 5) == 0) {
          fr_json_new_node(FR_JSON_BOOLEAN, key, parent)->int_value = 0;
          return p + 5;
        }
        parse_failed(9, "unexpected chars", p);
        return nullptr;
      case 'n':
        if (std::strncmp(p, "null", 4) == 0) {
          fr_json_new_node(FR_JSON_NULL, key, parent);
          return p + 4;
        }
        parse_failed(10, "unexpected chars", p);
        return nullptr;
      default:
        parse_failed(11, "unexpected chars", p);
        return nullptr;
    }
  }
}

// Finds the next member name. Returns the position after its colon with key set, the position of
// "}" with key null when the object ends, or null on failure.
char* fr_json_parse_key(char** key, char* p, FrJsonCodepointWriter writer) {
  *key = nullptr;
  for (;;) {
    // Unsigned, so that bytes from 0x80 up are not mistaken for blanks where char is signed;
    // outside quotes they are refused.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0') {
      parse_failed(12, "unexpected chars", p);
      return nullptr;
    }
    if (c <= 0x20 || c == ',') {
      ++p;
    } else if (c == '}') {
      return p;
    } else if (c == '/') {
      if ((p = skip_comment(p)) == nullptr) return nullptr;
    } else if (c == '"') {
      char* name = fr_json_unescape_string(p + 1, &p, writer);
      if (name == nullptr) return nullptr;
      while (*p >= 0x01 && *p <= 0x20) ++p;
      // Only blanks may stand between the name and its colon; a comment there is an error.
      if (*p != ':') {
        parse_failed(13, "unexpected chars", p);
        return nullptr;
      }
      *key = name;
      return p + 1;
    } else {
      parse_failed(14, "unexpected chars", p);
      return nullptr;
    }
  }
}

// Decodes the string in place: p reads, d writes, and the result starts at s. An escape never
// yields more bytes than it takes up, so d cannot overtake p. The NUL that ends the result lands
// on the closing quote or before it, which is why end has to be reported separately.
char* fr_json_unescape_string(char* s, char** end, FrJsonCodepointWriter writer) {
  char* p = s;
  char* d = s;
  for (;;) {
    char c = *p;
    if (c == '\0') {
      parse_failed(15, "no closing quote for string", s);
      return nullptr;
    }
    if (c == '"') {
      *d = '\0';
      *end = p + 1;
      return s;
    }
    if (c != '\\') {
      *d++ = c;
      ++p;
      continue;
    }
    // If the text ends right after the backslash, p[1] is the NUL: the default case copies the
    // backslash and the next pass reports the missing quote.
    switch (p[1]) {
      case '"':
      case '/':
      case '\\':
        *d++ = p[1];
        p += 2;
        continue;
      case 'b':
        *d++ = '\b';
        p += 2;
        continue;
      case 'f':
        *d++ = '\f';
        p += 2;
        continue;
      case 'n':
        *d++ = '\n';
        p += 2;
        continue;
      case 'r':
        *d++ = '\r';
        p += 2;
        continue;
      case 't':
        *d++ = '\t';
        p += 2;
        continue;
      case 'u':
        // Without a writer the backslash is copied here and the "u" and digits follow as ordinary
        // characters.
        if (writer != nullptr) {
          int codepoint = read_hex4(p + 2);
          if (codepoint < 0) {
            parse_failed(16, "invalid unicode escape", p);
            return nullptr;
          }
          char* escape = p;
          // Moves past the backslash, the "u" and four digits; escape keeps the old position for
          // the log.
          p += 6;
          if (codepoint >= 0xD800 && codepoint <= 0xDBFF) {
            // A high surrogate must be followed at once by a low one. The -1 for a missing or
            // malformed escape fails the range test below.
            int low = (p[0] == '\\' && p[1] == 'u') ? read_hex4(p + 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) {
              parse_failed(17, "invalid unicode surrogate", escape);
              return nullptr;
            }
            codepoint = 0x10000 + ((codepoint - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
          }
          // The writer moves d forward itself. With UTF-8, six characters become at most three
          // bytes and a pair's twelve become four, so unread text is not overwritten.
          if (!writer(static_cast<unsigned int>(codepoint), d, &d)) {
            parse_failed(18, "invalid codepoint", escape);
            return nullptr;
          }
          continue;
        }
        *d++ = *p++;
        continue;
      default:
        // The backslash stays; what follows it is read as an ordinary character.
        *d++ = *p++;
        continue;
    }
  }
}

char* fr_json_skip_block_comment(char* p) {
  if (*p != '\0') {
    for (char* q = p + 1; (q = std::strchr(q, '/')) != nullptr; ++q) {
      if (q[-1] == '*') return q + 1;
    }
  }
  parse_failed(19, "endless comment", p - 2);
  return nullptr;
}

int fr_json_hex_value(char c) { return fr_hex_digit_value(c); }

// Appends to the parent's list in constant time through last_child, keeping text order. Zeroed
// memory leaves the fields not set here null or 0. The key is stored as a pointer and not copied.
FrJsonNode* fr_json_new_node(int type, char* key, FrJsonNode* parent) {
  FrJsonNode* js = static_cast<FrJsonNode*>(std::calloc(1, sizeof(FrJsonNode)));
  fr_assert(js);
  js->type = type;
  js->key = key;
  if (parent->last_child != nullptr) {
    parent->last_child->next = js;
  } else {
    parent->child = js;
  }
  parent->last_child = js;
  ++parent->length;
  return js;
}

// Writes one to four bytes and sets end after them. A return of 0 means the codepoint has no UTF-8
// form, and then neither out nor end is touched. U+00E9 gives C3 A9, U+20AC gives E2 82 AC.
int fr_json_write_utf8(unsigned int codepoint, char* out, char** end) {
  unsigned char* p = reinterpret_cast<unsigned char*>(out);
  if (codepoint < 0x80) {
    *p++ = static_cast<unsigned char>(codepoint);
  } else if (codepoint < 0x800) {
    *p++ = static_cast<unsigned char>(0xC0 | (codepoint >> 6));
    *p++ = static_cast<unsigned char>(0x80 | (codepoint & 0x3F));
  } else if (codepoint <= 0xFFFF) {
    // Surrogates are not characters of their own; a low one without its high partner is caught
    // here.
    if (codepoint >= 0xD800 && codepoint <= 0xDFFF) return 0;
    *p++ = static_cast<unsigned char>(0xE0 | (codepoint >> 12));
    *p++ = static_cast<unsigned char>(0x80 | ((codepoint >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (codepoint & 0x3F));
  } else if (codepoint <= 0x10FFFF) {
    *p++ = static_cast<unsigned char>(0xF0 | (codepoint >> 18));
    *p++ = static_cast<unsigned char>(0x80 | ((codepoint >> 12) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | ((codepoint >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (codepoint & 0x3F));
  } else {
    return 0;
  }
  *end = reinterpret_cast<char*>(p);
  return 1;
}

// Frees the node and everything below it, but not its siblings. Keys and strings belong to the
// parsed text and are left alone.
void fr_json_free_tree(FrJsonNode* node) {
  if (node == nullptr) return;
  for (FrJsonNode* child = node->child; child != nullptr;) {
    FrJsonNode* next = child->next;
    fr_json_free_tree(child);
    child = next;
  }
  std::free(node);
}

// Returns the first child with that key, whereas converting the tree to an object keeps the last
// of duplicate keys. Array elements have no key and are passed over. The result is never null.
const FrJsonNode* fr_json_find_child(const FrJsonNode* node, const char* key) {
  if (node != nullptr && key != nullptr) {
    for (const FrJsonNode* child = node->child; child != nullptr; child = child->next) {
      if (child->key != nullptr && std::strcmp(child->key, key) == 0) return child;
    }
  }
  return &kNullNode;
}

const FrJsonNode* fr_json_child_at(const FrJsonNode* node, int index) {
  if (node != nullptr && index >= 0) {
    for (const FrJsonNode* child = node->child; child != nullptr; child = child->next) {
      // Counts down while walking the list, so the cost grows with the index; an index past the
      // end falls through to the empty node.
      if (index-- == 0) return child;
    }
  }
  return &kNullNode;
}

// Builds a new value the caller owns and leaves the tree unchanged. Children that convert to null
// are left out of their container.
FrJsonAny* fr_json_tree_to_value(const FrJsonNode* node) {
  if (node == nullptr) return nullptr;
  switch (node->type) {
    case FR_JSON_NULL:
      return FrJsonAny::new_null();
    case FR_JSON_OBJECT: {
      FrJsonObject* object = FrJsonAny::new_object();
      for (const FrJsonNode* child = node->child; child != nullptr; child = child->next) {
        FrJsonAny* value = fr_json_tree_to_value(child);
        // Repeated keys go through set, so the last one in the text wins and takes the last
        // position.
        if (value != nullptr) object->set(child->key != nullptr ? child->key : "", value);
      }
      return object;
    }
    case FR_JSON_ARRAY: {
      FrJsonArray* array = FrJsonAny::new_array();
      for (const FrJsonNode* child = node->child; child != nullptr; child = child->next) {
        FrJsonAny* value = fr_json_tree_to_value(child);
        if (value != nullptr) array->append(value);
      }
      return array;
    }
    case FR_JSON_STRING:
      return FrJsonAny::new_string(node->text_value);
    case FR_JSON_INTEGER:
      return FrJsonAny::new_integer(node->int_value);
    case FR_JSON_DOUBLE:
      return FrJsonAny::new_number(node->dbl_value);
    // The parser stores true and false as 1 and 0 in int_value.
    case FR_JSON_BOOLEAN:
      return FrJsonAny::new_boolean(node->int_value != 0);
    default:
      return nullptr;
  }
}
