#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class FrJsonObject;
class FrJsonArray;

// A JSON value of any kind. Containers own their values; the typed accessors require a value of
// their kind.
class FrJsonAny {
 public:
  virtual ~FrJsonAny();

  FrJsonAny(const FrJsonAny&) = delete;
  FrJsonAny& operator=(const FrJsonAny&) = delete;

  virtual bool is_string();
  virtual bool is_boolean();
  virtual bool is_integer();
  virtual bool is_number();
  virtual bool is_object();
  virtual bool is_array();
  virtual bool is_null();

  virtual std::string as_string();
  virtual bool as_boolean();
  virtual int64_t as_integer();
  virtual double as_number();
  virtual FrJsonObject* as_object();
  virtual FrJsonArray* as_array();

  static FrJsonAny* new_string(const char* value);
  static FrJsonAny* new_boolean(bool value);
  static FrJsonAny* new_integer(int64_t value);
  static FrJsonAny* new_number(double value);
  static FrJsonAny* new_null();
  static FrJsonObject* new_object();
  static FrJsonArray* new_array();

  // The first JSON value of text, owned by the caller; null when text is null, empty or not
  // parsable. The parser rewrites the text in place. \u escapes are kept as written.
  static FrJsonAny* parse(char* text);

  char marker;

 protected:
  FrJsonAny();
};

class FrJsonString : public FrJsonAny {
 public:
  explicit FrJsonString(const char* value);
  ~FrJsonString() override;

  std::string value;
};

class FrJsonBoolean : public FrJsonAny {
 public:
  explicit FrJsonBoolean(bool value);
  ~FrJsonBoolean() override;

  bool value;
};

class FrJsonInteger : public FrJsonAny {
 public:
  explicit FrJsonInteger(int64_t value);
  ~FrJsonInteger() override;

  int64_t value;
};

class FrJsonNumber : public FrJsonAny {
 public:
  explicit FrJsonNumber(double value);
  ~FrJsonNumber() override;

  double value;
};

class FrJsonNull : public FrJsonAny {
 public:
  FrJsonNull();
  ~FrJsonNull() override;
};

// Named values in insertion order; setting a name again moves it to the end with its new value.
class FrJsonObject : public FrJsonAny {
 public:
  FrJsonObject();
  ~FrJsonObject() override;

  virtual int count();
  virtual std::string key_at(int index);
  virtual FrJsonAny* value_at(int index);
  // Takes value; a null value changes nothing.
  virtual void set(std::string key, FrJsonAny* value);
  virtual FrJsonAny* get(std::string key);
  virtual FrJsonAny* get_if_string(std::string key);
  virtual FrJsonAny* get_if_integer(std::string key);
  virtual FrJsonAny* get_if_boolean(std::string key);

 private:
  std::vector<std::pair<std::string, FrJsonAny*>> properties;
};

class FrJsonArray : public FrJsonAny {
 public:
  FrJsonArray();
  ~FrJsonArray() override;

  virtual int count();
  virtual FrJsonAny* at(int index);
  // Takes value.
  virtual void append(FrJsonAny* value);

 private:
  std::vector<FrJsonAny*> elements;
};

// The parse tree: nodes zero-filled by the C allocator, names and texts pointing into the parsed
// text, which must outlive the tree.
constexpr int FR_JSON_NULL = 0;
constexpr int FR_JSON_OBJECT = 1;
constexpr int FR_JSON_ARRAY = 2;
constexpr int FR_JSON_STRING = 3;
constexpr int FR_JSON_INTEGER = 4;
constexpr int FR_JSON_DOUBLE = 5;
constexpr int FR_JSON_BOOLEAN = 6;

// Objects and arrays nest at most this deep; the parser recurses once per level.
constexpr int FR_JSON_MAX_DEPTH = 1000;

struct FrJsonNode {
  int type;
  char* key;
  char* text_value;
  int32_t int_value;
  double dbl_value;
  int length;
  FrJsonNode* child;
  FrJsonNode* next;
  FrJsonNode* last_child;
};

// Writes a code point at out and stores the position after it through end; 0 when it refuses.
typedef int (*FrJsonCodepointWriter)(unsigned int codepoint, char* out, char** end);

FrJsonNode* fr_json_parse_text(char* text, FrJsonCodepointWriter writer);
FrJsonNode* fr_json_parse_text_utf8(char* text);
// depth: the number of objects and arrays that enclose the value.
char* fr_json_parse_value(FrJsonNode* parent, char* key, char* p, FrJsonCodepointWriter writer, int depth);
char* fr_json_parse_key(char** key, char* p, FrJsonCodepointWriter writer);
char* fr_json_unescape_string(char* s, char** end, FrJsonCodepointWriter writer);
char* fr_json_skip_block_comment(char* p);
int fr_json_hex_value(char c);
FrJsonNode* fr_json_new_node(int type, char* key, FrJsonNode* parent);
int fr_json_write_utf8(unsigned int codepoint, char* out, char** end);
void fr_json_free_tree(FrJsonNode* node);
const FrJsonNode* fr_json_find_child(const FrJsonNode* node, const char* key);
const FrJsonNode* fr_json_child_at(const FrJsonNode* node, int index);
FrJsonAny* fr_json_tree_to_value(const FrJsonNode* node);
