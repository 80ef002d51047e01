#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "flowrelay/media/log.h"

// Swaps itself in as the process-wide log sink for its lifetime and keeps every record as
// "<level> <text>" with level trace, warn or error; the installed sink is restored after.
class FrLogRecorder : public IFrLog {
 public:
  FrLogRecorder() : saved_(fr_global_logger) { fr_global_logger = this; }
  ~FrLogRecorder() override { fr_global_logger = saved_; }
  FrLogRecorder(const FrLogRecorder&) = delete;
  FrLogRecorder& operator=(const FrLogRecorder&) = delete;

  void log_progress(const char*, int, const char* fmt, ...) override FR_PRINTF_FORMAT(4) {
    va_list ap;
    va_start(ap, fmt);
    Keep("trace", fmt, ap);
    va_end(ap);
  }
  void log_warning(const char*, int, const char* fmt, ...) override FR_PRINTF_FORMAT(4) {
    va_list ap;
    va_start(ap, fmt);
    Keep("warn", fmt, ap);
    va_end(ap);
  }
  void log_failure(const char*, int, const char* fmt, ...) override FR_PRINTF_FORMAT(4) {
    va_list ap;
    va_start(ap, fmt);
    Keep("error", fmt, ap);
    va_end(ap);
  }

  std::vector<std::string> Records() const {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
  }
  // Records of one level, texts only.
  std::vector<std::string> Texts(const std::string& level) const {
    std::vector<std::string> out;
    for (const std::string& r : Records()) {
      if (r.compare(0, level.size() + 1, level + " ") == 0) out.push_back(r.substr(level.size() + 1));
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    records_.clear();
  }

 private:
  void Keep(const char* level, const char* fmt, va_list ap) {
    char text[2048];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::lock_guard<std::mutex> hold(lock_);
    records_.push_back(std::string(level) + " " + text);
  }

  IFrLog* saved_;
  mutable std::mutex lock_;
  std::vector<std::string> records_;
};
