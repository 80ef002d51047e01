/*
 * Checks that a logger and a context are in place from the start and discard what they get, and
 * that the logging calls go through two replaceable global pointers, taking the id from the
 * context and handing it to the sink.
 */
#include "flowrelay/media/log.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class CapturingLog : public IFrLog {
 public:
  std::vector<std::string> records;
  void log_progress(const char*, int id, const char* fmt, ...) override { Keep("trace", id, fmt); }
  void log_warning(const char*, int id, const char* fmt, ...) override { Keep("warn", id, fmt); }
  void log_failure(const char*, int id, const char* fmt, ...) override {
    va_list ap;
    va_start(ap, fmt);
    char text[256];
    // Only this level expands its arguments, cut to 255 characters; Keep stores the format as it
    // stands, so the other levels are tested with plain text.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    records.push_back("error " + std::to_string(id) + " " + text);
  }

 private:
  void Keep(const char* level, int id, const char* fmt) {
    records.push_back(std::string(level) + " " + std::to_string(id) + " " + fmt);
  }
};

class NumberedContext : public IFrThreadContext {
 public:
  int current_id() override { return 7; }
};

}  // namespace

TEST(Log, InstalledAtLoadAndDiscarding) {
  ASSERT_NE(fr_global_logger, nullptr);
  ASSERT_NE(fr_global_context, nullptr);
  EXPECT_EQ(fr_global_logger->setup(), 0);
  EXPECT_EQ(fr_global_context->new_id(), 0);
  EXPECT_EQ(fr_global_context->current_id(), 0);
  // The id is not kept, and the result is 0.
  EXPECT_EQ(fr_global_context->assign_id(42), 0);
  fr_trace("note %s %d", "x", 1);
  fr_warn("warn %p", static_cast<void*>(nullptr));
  fr_error("read failed. ret=%d", 1007);
  fr_global_logger->log_debug("tag", 1, "%s", "debug");
  fr_global_logger->log_detail(nullptr, 1, "detail");
}

TEST(Log, ACapturingSinkSeesEveryLevelWithTheContextId) {
  IFrLog* saved_log = fr_global_logger;
  IFrThreadContext* saved_context = fr_global_context;
  CapturingLog capture;
  NumberedContext context;
  // Both objects are locals, so the saved pointers must be restored before the test returns, or
  // later logging would use dead objects.
  fr_global_logger = &capture;
  fr_global_context = &context;
  fr_trace("hello");
  fr_warn("careful");
  fr_error("connect failed. ret=%d", 1012);
  fr_global_logger = saved_log;
  fr_global_context = saved_context;
  std::vector<std::string> expect = {"trace 7 hello", "warn 7 careful", "error 7 connect failed. ret=1012"};
  EXPECT_EQ(capture.records, expect);
}
