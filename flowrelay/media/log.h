#pragma once

// mingw's plain printf archetype is Microsoft's, which knows no %lld; the sinks format with the
// C99 rules everywhere.
#if defined(__MINGW32__)
#define FR_PRINTF_FORMAT(fmt_index) __attribute__((format(gnu_printf, fmt_index, fmt_index + 1)))
#else
#define FR_PRINTF_FORMAT(fmt_index) __attribute__((format(printf, fmt_index, fmt_index + 1)))
#endif

// Log sink of the streaming library. The process-wide instance installed at load discards
// every record; only a test puts a capturing sink in its place for a while.
class IFrLog {
 public:
  virtual ~IFrLog();
  virtual int setup();
  virtual void log_debug(const char* tag, int context_id, const char* fmt, ...) FR_PRINTF_FORMAT(4);
  virtual void log_detail(const char* tag, int context_id, const char* fmt, ...) FR_PRINTF_FORMAT(4);
  virtual void log_progress(const char* tag, int context_id, const char* fmt, ...) FR_PRINTF_FORMAT(4);
  virtual void log_warning(const char* tag, int context_id, const char* fmt, ...) FR_PRINTF_FORMAT(4);
  virtual void log_failure(const char* tag, int context_id, const char* fmt, ...) FR_PRINTF_FORMAT(4);
};

// Source of the context number stamped on each record.
class IFrThreadContext {
 public:
  virtual ~IFrThreadContext();
  virtual int new_id();
  virtual int current_id();
  virtual int assign_id(int context_id);
};

extern IFrLog* fr_global_logger;
extern IFrThreadContext* fr_global_context;

IFrLog* fr_create_global_logger();
IFrThreadContext* fr_create_global_context();

#define fr_trace(fmt, ...) \
  fr_global_logger->log_progress(nullptr, fr_global_context->current_id(), fmt, ##__VA_ARGS__)
#define fr_warn(fmt, ...) \
  fr_global_logger->log_warning(nullptr, fr_global_context->current_id(), fmt, ##__VA_ARGS__)
#define fr_error(fmt, ...) \
  fr_global_logger->log_failure(nullptr, fr_global_context->current_id(), fmt, ##__VA_ARGS__)
