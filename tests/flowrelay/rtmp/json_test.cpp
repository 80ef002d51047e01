/*
 * Checks the JSON parser and its value classes by turning results back into text and comparing
 * strings. Parsed runs a document through FrJsonAny::parse and Print, while Utf8 and the tree
 * tests call the node-level parser beneath, whose nodes are released with fr_json_free_tree.
 * Failures show up twice, as a null result and as a logged warning, so Failure puts a log recorder
 * in place before it parses. The last tests build values by hand and check kinds, object updates
 * and the assertions that end the process on misuse.
 */
#include "flowrelay/rtmp/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"

namespace {

// Spells a string in printable ASCII, so that a failed comparison shows its exact bytes. Only the
// newline has a short escape; other control bytes and those from 0x7F up become \xNN, as with
// backspace, which reads \x08.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // With a signed char the byte 0xC3 would be widened to a negative int and print as FFFFFFC3, not
  // C3.
  for (unsigned char c : text) {
    char hex[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Compact JSON-like text of a value; a floating-point number always shows a "." or an exponent,
// so that it reads apart from an integer.
std::string Print(FrJsonAny* v) {
  // "NULL" stands for no value at all, "null" for a JSON null, so a failed parse can't pass for a
  // parsed null.
  if (v == nullptr) return "NULL";
  if (v->is_string()) return Quoted(v->as_string());
  if (v->is_integer()) return std::to_string(v->as_integer());
  if (v->is_boolean()) return v->as_boolean() ? "true" : "false";
  if (v->is_null()) return "null";
  if (v->is_number()) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v->as_number());
    std::string out = text;
    // 1e3 prints as "1000" and gets ".0". The "n" in the set leaves "inf" and "nan" as they are.
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
  }
  std::string out;
  if (v->is_array()) {
    FrJsonArray* a = v->as_array();
    for (int i = 0; i < a->count(); ++i) out += (i ? "," : "") + Print(a->at(i));
    return "[" + out + "]";
  }
  // What is left must be an object; as_object asserts on other kinds, so an unknown one stops the
  // test here.
  FrJsonObject* o = v->as_object();
  for (int i = 0; i < o->count(); ++i) out += (i ? "," : "") + Quoted(o->key_at(i)) + ":" + Print(o->value_at(i));
  return "{" + out + "}";
}

// The parser takes a mutable, NUL-terminated char*, hence the copy. The buffer is declared before
// the value and so outlives it, which keeps the text in place until printing is done. A NUL inside
// text would end the document early.
std::string Parsed(std::string text) {
  std::vector<char> writable(text.begin(), text.end());
  writable.push_back('\0');
  std::unique_ptr<FrJsonAny> value(FrJsonAny::parse(writable.data()));
  return Print(value.get());
}

struct Case {
  const char* text;
  const char* printed;
};

TEST(JsonParse, Documents) {
  const Case cases[] = {
      {R"({"a":1,"b":[true,null,2.5],"c":"x"})", R"({"a":1,"b":[true,null,2.5],"c":"x"})"},
      {"{}", "{}"},
      {"[]", "[]"},
      {R"([[[]],{"a":{"b":{}}}])", R"([[[]],{"a":{"b":{}}}])"},
      {" \t\r\n[false , true]", "[false,true]"},
      // Commas are blanks.
      {"[1 2]", "[1,2]"},
      {"[,1,,2,]", "[1,2]"},
      {R"({,"a":1,,"b":2,})", R"({"a":1,"b":2})"},
      // Comments between values and between properties.
      {"// head\n[1, /* two */ 2 // tail\n]", "[1,2]"},
      {"{/**/\"a\":1 /* x */, // y\n\"b\":/*v*/2}", R"({"a":1,"b":2})"},
      // Numbers: base prefixes of the C conversion, and floating point on ".", "e" or "E".
      {"[0x1F, 010, 0, -0, -0.5, 1e3, 2E-2, 7.]", "[31,8,0,0,-0.5,1000.0,0.02,7.0]"},
      // Integers stop at the int32 ends.
      {"[2147483647, -2147483648, 2147483648, -2147483649, 99999999999999999999, 0xFFFFFFFF, -0x80000001]",
       "[2147483647,-2147483648,2147483647,-2147483648,2147483647,2147483647,-2147483648]"},
      {"1e400", "inf"},
      // Escapes; \u stays as written without a code-point writer, an unknown escape keeps its backslash.
      {R"("a\u00e9b")", R"("a\\u00e9b")"},
      {R"("\"\/\\\b\f\n\r\t")", R"("\"/\\\x08\x0C\n\x0D\x09")"},
      {R"("\q")", R"("\\q")"},
      {"\"caf\xC3\xA9\"", R"("caf\xC3\xA9")"},
      {R"({"k\"ey":"v"})", R"({"k\"ey":"v"})"},
      // A name given twice keeps the later value, placed where the later one stood.
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":1,"b":2,"a":3})", R"({"b":2,"a":3})"},
      // What follows the first value is not looked at.
      {"5 and more words", "5"},
      {"truex", "true"},
      {"[1] ]", "[1]"},
      {"nullnull", "null"},
      // No value or no parsable value.
      {"", "NULL"},
      {"   ", "NULL"},
      {"]", "NULL"},
      {R"({"a" 1})", "NULL"},
      {"'x'", "NULL"},
      {R"({"a":})", "NULL"},
      {"[1,}", "NULL"},
      {"{\"a\":1]", "NULL"},
      {"[tru]", "NULL"},
      {"nul", "NULL"},
      {"-", "NULL"},
      {"[-x]", "NULL"},
      {R"("abc)", "NULL"},
      {"/* endless", "NULL"},
      {"/*/", "NULL"},
      {"[1 // endless", "NULL"},
      {"/x", "NULL"},
      {"\x80", "NULL"},
      {"{1:2}", "NULL"},
  };
  FrLogRecorder log;
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), c.printed) << c.text;
}

TEST(JsonParse, NullText) { EXPECT_EQ(FrJsonAny::parse(nullptr), nullptr); }

// The text after the place number of the one warning that parsing text writes.
std::string Failure(std::string text) {
  FrLogRecorder log;
  EXPECT_EQ(Parsed(text), "NULL") << text;
  std::vector<std::string> warnings = log.Texts("warn");
  // A count other than one comes back as text, so the caller's comparison fails and shows the
  // number.
  if (warnings.size() != 1) return "records: " + std::to_string(warnings.size());
  const std::string prefix = "NXJSON PARSE ERROR (";
  // The place number between the prefix and "): " is left out of the comparison; +3 steps over
  // those three characters.
  size_t close = warnings[0].find("): ");
  if (warnings[0].compare(0, prefix.size(), prefix) != 0 || close == std::string::npos) return warnings[0];
  return warnings[0].substr(close + 3);
}

// The part after "at " is the rest of the document from the point of failure. Blanks are already
// skipped there, so {"a" 1} reports "1}", and an open string reports what follows its quote. Text
// that ends inside an array is an "unexpected end of text", but inside an object it is "unexpected
// chars" with nothing after it.
TEST(JsonParse, FailureRecords) {
  EXPECT_EQ(Failure("   "), "unexpected end of text at ");
  EXPECT_EQ(Failure("[1, 2"), "unexpected end of text at ");
  EXPECT_EQ(Failure("[1 /* open"), "endless comment at /* open");
  EXPECT_EQ(Failure("/*"), "endless comment at /*");
  EXPECT_EQ(Failure("[1 // open"), "endless comment at // open");
  EXPECT_EQ(Failure("[1 /x]"), "unexpected chars at /x]");
  EXPECT_EQ(Failure(R"({"a" 1})"), "unexpected chars at 1}");
  EXPECT_EQ(Failure("{'a':1}"), "unexpected chars at 'a':1}");
  EXPECT_EQ(Failure("{\"a\":1"), "unexpected chars at ");
  EXPECT_EQ(Failure("[fals]"), "unexpected chars at fals]");
  EXPECT_EQ(Failure("[-]"), "invalid number at -]");
  EXPECT_EQ(Failure("[\"abc"), "no closing quote for string at abc");
  EXPECT_EQ(Failure("}"), "unexpected chars at }");
}

TEST(JsonParse, NestingIsCappedWithACleanFailure) {
  auto nested_arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string deepest = nested_arrays(FR_JSON_MAX_DEPTH);
  std::string printed = Parsed(deepest);
  EXPECT_EQ(printed, deepest);

  // "nesting too deep at " is 20 characters long; the cut drops the long run of brackets behind
  // it.
  EXPECT_EQ(Failure(nested_arrays(FR_JSON_MAX_DEPTH + 1)).substr(0, 20), "nesting too deep at ");

  std::string objects;
  for (int i = 0; i < FR_JSON_MAX_DEPTH; ++i) objects += "{\"a\":";
  // The innermost {} is one level more than the cap allows. With the number 1 in its place the
  // same nesting parses, as a scalar adds no level.
  EXPECT_EQ(Failure(objects + "{}" + std::string(FR_JSON_MAX_DEPTH, '}')).substr(0, 20), "nesting too deep at ");
  EXPECT_NE(Parsed(objects + "1" + std::string(FR_JSON_MAX_DEPTH, '}')), "NULL");

  // A megabyte of openers fails at the cap instead of exhausting the stack.
  EXPECT_EQ(Parsed(std::string(1 << 20, '[')), "NULL");
}

// Parses a document that is a single string with the UTF-8 writer and returns its decoded text, or
// "NULL". When a warning was logged, failure receives its message; otherwise it keeps its old
// content.
std::string Utf8(std::string text, std::string* failure = nullptr) {
  FrLogRecorder log;
  std::vector<char> writable(text.begin(), text.end());
  writable.push_back('\0');
  FrJsonNode* node = fr_json_parse_text_utf8(writable.data());
  // The text is copied before the tree is freed, because text_value belongs to the node. After a
  // failed parse the free is called with a null node.
  std::string out = node == nullptr ? "NULL" : std::string(node->text_value);
  fr_json_free_tree(node);
  if (failure != nullptr && !log.Texts("warn").empty()) {
    const std::string w = log.Texts("warn")[0];
    *failure = w.substr(w.find("): ") + 3);
  }
  return out;
}

// A surrogate pair joins into one code point: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, four bytes in UTF-8. A high half without its low half is a surrogate error, while a low
// half on its own is an invalid codepoint.
TEST(JsonParse, UnicodeEscapesWithTheUtf8Writer) {
  EXPECT_EQ(Utf8(R"("\u0041")"), "A");
  EXPECT_EQ(Utf8(R"("\u00e9")"), "\xC3\xA9");
  EXPECT_EQ(Utf8(R"("\u07FF|\u0800")"), "\xDF\xBF|\xE0\xA0\x80");
  EXPECT_EQ(Utf8(R"("\uFFFF")"), "\xEF\xBF\xBF");
  EXPECT_EQ(Utf8(R"("x\uD83D\uDE00y")"), "x\xF0\x9F\x98\x80y");
  EXPECT_EQ(Utf8(R"("\uDBFF\uDFFF")"), "\xF4\x8F\xBF\xBF");

  std::string failure;
  EXPECT_EQ(Utf8(R"("\uD83D")", &failure), "NULL");
  EXPECT_EQ(failure, R"(invalid unicode surrogate at \uD83D")");
  EXPECT_EQ(Utf8(R"("\uD83D\u0041")", &failure), "NULL");
  EXPECT_EQ(failure, R"(invalid unicode surrogate at \uD83D\u0041")");
  EXPECT_EQ(Utf8(R"("a\uDE00")", &failure), "NULL");
  EXPECT_EQ(failure, R"(invalid codepoint at \uDE00")");
  EXPECT_EQ(Utf8(R"("\u12")", &failure), "NULL");
  EXPECT_EQ(failure, R"(invalid unicode escape at \u12")");
  EXPECT_EQ(Utf8(R"("\u00)", &failure), "NULL");
  EXPECT_EQ(failure, R"(invalid unicode escape at \u00)");
}

TEST(JsonParse, Utf8WriterRanges) {
  char out[8];
  char* end = nullptr;
  // The values sit at the edges of the encoded lengths: one byte up to 0x7F, two from 0x80, three
  // up to 0xFFFF and four from 0x10000 to 0x10FFFF.
  const std::vector<std::pair<unsigned int, std::string>> cases = {
      {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& c : cases) {
    ASSERT_EQ(fr_json_write_utf8(c.first, out, &end), 1) << c.first;
    // The string is built from the range out to end, so the check needs no terminating NUL.
    EXPECT_EQ(std::string(out, end), c.second) << c.first;
  }
  // Both ends of the surrogate range and the first value past Unicode are refused with 0, and end
  // must stay where it was.
  for (unsigned int refused : {0xD800u, 0xDFFFu, 0x110000u}) {
    end = out;
    EXPECT_EQ(fr_json_write_utf8(refused, out, &end), 0) << refused;
    EXPECT_EQ(end, out);
  }
}

TEST(JsonParse, TreeLookups) {
  char text[] = R"({"a":1,"b":[2,3]})";
  FrJsonNode* root = fr_json_parse_text(text, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->type, FR_JSON_OBJECT);
  EXPECT_EQ(root->length, 2);
  const FrJsonNode* b = fr_json_find_child(root, "b");
  EXPECT_EQ(b->type, FR_JSON_ARRAY);
  EXPECT_EQ(fr_json_child_at(b, 1)->int_value, 3);
  // An integer node fills dbl_value as well, so a reader that wants a double need not look at the
  // type.
  EXPECT_EQ(fr_json_child_at(b, 1)->dbl_value, 3.0);
  // A failed lookup gives a shared node of type FR_JSON_NULL, not a null pointer. Absent names,
  // indexes out of range and a null parent all lead to that same node, so lookups can be chained
  // without a check after each.
  const FrJsonNode* missing = fr_json_find_child(root, "c");
  EXPECT_EQ(missing->type, FR_JSON_NULL);
  EXPECT_EQ(missing->child, nullptr);
  EXPECT_EQ(fr_json_child_at(b, 2), missing);
  EXPECT_EQ(fr_json_child_at(b, -1), missing);
  EXPECT_EQ(fr_json_find_child(nullptr, "a"), missing);
  fr_json_free_tree(root);
}

TEST(JsonValue, KindsAndMarkers) {
  std::unique_ptr<FrJsonAny> values[] = {
      std::unique_ptr<FrJsonAny>(FrJsonAny::new_boolean(true)),
      std::unique_ptr<FrJsonAny>(FrJsonAny::new_string("s")),
      std::unique_ptr<FrJsonAny>(FrJsonAny::new_object()),
      std::unique_ptr<FrJsonAny>(FrJsonAny::new_integer(-5)),
      std::unique_ptr<FrJsonAny>(FrJsonAny::new_number(0.25)),
      std::unique_ptr<FrJsonAny>(FrJsonAny::new_null()),
      std::unique_ptr<FrJsonAny>(FrJsonAny::new_array()),
  };
  // Markers run from 1 to 7 in the order of values, and kinds lists its predicates in that order
  // too; a change to one list must be made in the other. Just one predicate may hold for each
  // value, so an integer is not also a number.
  for (int i = 0; i < 7; ++i) {
    FrJsonAny* v = values[i].get();
    EXPECT_EQ(v->marker, i + 1);
    const bool kinds[] = {v->is_boolean(), v->is_string(), v->is_object(), v->is_integer(),
                          v->is_number(),  v->is_null(),   v->is_array()};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(kinds[k], k == i) << i << " " << k;
  }
  EXPECT_EQ(values[3]->as_integer(), -5);
  EXPECT_EQ(values[4]->as_number(), 0.25);
  std::unique_ptr<FrJsonAny> empty(FrJsonAny::new_string(nullptr));
  EXPECT_EQ(empty->as_string(), "");
}

TEST(JsonValue, ObjectSetGetAndReplace) {
  FrLogRecorder log;
  std::unique_ptr<FrJsonObject> o(FrJsonAny::new_object());
  o->set("s", FrJsonAny::new_string("x"));
  o->set("i", FrJsonAny::new_integer(1));
  o->set("b", FrJsonAny::new_boolean(false));
  // Setting a null pointer adds no property and logs a warning, which is why the count below is 3.
  o->set("n", nullptr);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"add a NULL propertity n"});
  EXPECT_EQ(o->count(), 3);
  // Replacing removes the old entry and appends the new one, so "s" moves from first place to
  // last. Its kind changes too, and get_if_string then finds nothing under a name that exists.
  o->set("s", FrJsonAny::new_integer(2));
  EXPECT_EQ(Print(o.get()), R"({"i":1,"b":false,"s":2})");
  EXPECT_EQ(o->get("missing"), nullptr);
  EXPECT_EQ(o->get_if_string("s"), nullptr);
  EXPECT_EQ(o->get_if_integer("s"), o->get("s"));
  EXPECT_EQ(o->get_if_boolean("b"), o->get("b"));
  EXPECT_EQ(o->get_if_boolean("i"), nullptr);
  EXPECT_EQ(o->get_if_string("missing"), nullptr);
}

// EXPECT_DEATH runs its statement in a child process, so the values here survive for the next
// check. The second argument is a regular expression, hence the escaped parentheses.
TEST(JsonValue, ContractViolationsStopTheProcess) {
  std::unique_ptr<FrJsonAny> s(FrJsonAny::new_string("x"));
  EXPECT_DEATH(s->as_integer(), "p != 0");
  EXPECT_DEATH(s->as_object(), "p != 0");
  std::unique_ptr<FrJsonArray> a(FrJsonAny::new_array());
  a->append(FrJsonAny::new_null());
  // The array holds one entry, so 1 is the first index past its end.
  EXPECT_DEATH(a->at(1), "index < count\\(\\)");
  std::unique_ptr<FrJsonObject> o(FrJsonAny::new_object());
  EXPECT_DEATH(o->key_at(0), "index < count\\(\\)");
  EXPECT_DEATH(o->value_at(-1), "index >= 0");
}

}  // namespace
