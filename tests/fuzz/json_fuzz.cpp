// JSON parser on arbitrary text, with and without the UTF-8 code-point writer: every value it
// gives back nests no deeper than the cap and holds each object name once.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "flowrelay/rtmp/json.h"

namespace {

void Walk(FrJsonAny* v, int depth) {
  if (v->is_object()) {
    if (depth >= FR_JSON_MAX_DEPTH) std::abort();
    FrJsonObject* o = v->as_object();
    std::set<std::string> names;
    for (int i = 0; i < o->count(); ++i) {
      if (!names.insert(o->key_at(i)).second) std::abort();
      Walk(o->value_at(i), depth + 1);
    }
  } else if (v->is_array()) {
    if (depth >= FR_JSON_MAX_DEPTH) std::abort();
    FrJsonArray* a = v->as_array();
    for (int i = 0; i < a->count(); ++i) Walk(a->at(i), depth + 1);
  } else if (v->is_string()) {
    v->as_string();
  } else if (v->is_integer()) {
    int64_t n = v->as_integer();
    if (n < INT32_MIN || n > INT32_MAX) std::abort();
  } else if (v->is_number()) {
    v->as_number();
  } else if (v->is_boolean()) {
    v->as_boolean();
  } else if (!v->is_null()) {
    std::abort();
  }
}

// An exact-size copy with its terminating zero: a read past it is an overrun the sanitizer reports.
std::vector<char> Text(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text = Text(data, size);
  std::unique_ptr<FrJsonAny> value(FrJsonAny::parse(text.data()));
  if (value) Walk(value.get(), 0);

  text = Text(data, size);
  FrJsonNode* tree = fr_json_parse_text_utf8(text.data());
  std::unique_ptr<FrJsonAny> converted(fr_json_tree_to_value(tree));
  fr_json_free_tree(tree);
  if (converted) Walk(converted.get(), 0);
  return 0;
}
