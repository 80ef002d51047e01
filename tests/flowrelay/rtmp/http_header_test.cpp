/*
 * Pins down the building blocks of an HTTP reply: status texts, which statuses may carry a body,
 * the header map, and the plain-text error reply. Header tests set fields and compare either the
 * parsed value or the exact lines written to a stream. Error tests use a recording writer to check
 * the order of calls and what happens when a write fails.
 */
#include "flowrelay/rtmp/http_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/rtmp/http_test_support.h"

namespace {

// Gives the header lines as they would go out, without the blank line that ends a response head;
// adding that is the sender's job.
std::string Written(FrHttpHeader& header) {
  std::stringstream out;
  header.write(out);
  return out.str();
}

TEST(HttpStatus, ReasonTexts) {
  // The last four cases share one fallback: 306 is a gap inside the known range, while 0, 600 and
  // -1 lie outside it.
  const std::vector<std::pair<int, std::string>> cases = {
      {100, "Continue"},
      {200, "OK"},
      {203, "Non Authoritative Information"},
      {206, "Partial Content"},
      {302, "Found"},
      {307, "Temporary Redirect"},
      {404, "Not Found"},
      {414, "Request URI Too Large"},
      {416, "Requested Range Not Satisfiable"},
      {505, "HTTP Version Not Supported"},
      {306, "Status Unknown"},
      {0, "Status Unknown"},
      {600, "Status Unknown"},
      {-1, "Status Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(fr_http_status_text(c.first), c.second) << c.first;
}

TEST(HttpStatus, BodyAllowed) {
  // No body for 100 to 199, 204 and 304. The values 99, 200, 303 and 305 test the edges, so a
  // check widened by one would fail.
  for (int status : {100, 150, 199, 204, 304}) EXPECT_FALSE(fr_http_body_allowed(status)) << status;
  for (int status : {99, 200, 205, 303, 305, -1}) EXPECT_TRUE(fr_http_body_allowed(status)) << status;
}

TEST(HttpStatus, DetectedTypeIgnoresTheBody) {
  EXPECT_EQ(fr_http_detect_content_type("<html>", 6), "application/octet-stream");
  EXPECT_EQ(fr_http_detect_content_type(nullptr, 0), "application/octet-stream");
}

TEST(HttpHeader, ContentLengthReadsADecimalNumber) {
  FrHttpHeader header;
  // -1 stands for "no length", both for a field that was never set and for one set to an empty
  // string, as the last case shows.
  EXPECT_EQ(header.content_length(), -1);
  // The value reads like a floating-point number cut toward zero: "12.9" gives 12 and "-7.5" gives
  // -7. An integer parser would stop "1e30" at 1; here it is held at the 64-bit limit. Text
  // without a number gives 0, not -1.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"1024", 1024}, {"12.9", 12}, {"abc", 0}, {" 42", 42}, {"-7.5", -7}, {"8589934592", 8589934592LL},
      {"1e30", INT64_MAX}, {"-1e30", INT64_MIN}, {"", -1},
  };
  for (const auto& c : cases) {
    header.set("Content-Length", c.first);
    EXPECT_EQ(header.content_length(), c.second) << c.first;
  }
}

TEST(HttpHeader, SetContentLengthStoresSignedDecimal) {
  FrHttpHeader header;
  header.set_content_length(-1);
  EXPECT_EQ(header.get("Content-Length"), "-1");
  // 2 to the power 32 would become 0 in 32 bits.
  header.set_content_length(int64_t{1} << 32);
  EXPECT_EQ(header.get("Content-Length"), "4294967296");
  EXPECT_EQ(header.content_length(), int64_t{1} << 32);
}

TEST(HttpHeader, NamesAreExactAndLaterValuesReplace) {
  FrHttpHeader header;
  header.set_content_type("text/html");
  header.set_content_type("video/x-flv");
  EXPECT_EQ(header.content_type(), "video/x-flv");
  // Names are matched with case, so the lower-case spelling is a separate field and both end up in
  // the output.
  EXPECT_EQ(header.get("content-type"), "");
  header.set("content-type", "other");
  EXPECT_EQ(Written(header), "Content-Type: video/x-flv\r\ncontent-type: other\r\n");
}

TEST(HttpHeader, WritesLinesInByteOrderOfTheNames) {
  FrHttpHeader header;
  header.set_content_type("text/plain");
  header.set_content_length(9);
  header.set("Location", "/live/");
  // Lines come out sorted by name, not in the order set. "Content-Length" precedes "Content-Type"
  // because "L" sorts before "T".
  EXPECT_EQ(Written(header), "Content-Length: 9\r\nContent-Type: text/plain\r\nLocation: /live/\r\n");
  FrHttpHeader empty;
  EXPECT_EQ(Written(empty), "");
}

TEST(HttpHeader, LeavesOutFieldsThatWouldSplitTheResponse) {
  FrLogRecorder log;
  FrHttpHeader header;
  // A line break in a value or a name would start a new header line at the client. Such a field is
  // dropped whole, not cut or escaped, with one warning for each of the three.
  header.set("Location", "/live/?a=1\r\nSet-Cookie: stolen=1");
  header.set("X-Lf", "a\nb");
  header.set("X-Name\r\nInjected", "1");
  header.set_content_length(0);
  EXPECT_EQ(Written(header), "Content-Length: 0\r\n");
  EXPECT_EQ(log.Texts("warn").size(), 3u);
}

TEST(HttpError, PlainTextReplyInOrderWithoutFinishing) {
  http_test::RecordingWriter w;
  EXPECT_EQ(fr_http_error(&w, 404), 0);
  // Headers come before the status and the status before the body. No "finish" follows, so the
  // caller has to end the response.
  const std::vector<std::string> expected = {"set Content-Type: text/plain; charset=utf-8", "set Content-Length: 9",
                                             "status 404", "write 9"};
  EXPECT_EQ(w.calls, expected);
  EXPECT_EQ(w.body, "Not Found");
}

TEST(HttpError, IgnoresTheWritersFailure) {
  http_test::RecordingWriter w;
  // The write reports a failure, yet the result is still 0: callers cannot learn from it whether
  // the reply arrived.
  w.write_result = 1009;
  EXPECT_EQ(fr_http_error_text(&w, 500, "disk gone"), 0);
  EXPECT_EQ(w.header()->content_length(), 9);
  EXPECT_EQ(w.body, "disk gone");
}

}  // namespace
