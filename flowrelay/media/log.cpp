#include "flowrelay/media/log.h"

IFrLog::~IFrLog() = default;
int IFrLog::setup() { return 0; }
void IFrLog::log_debug(const char*, int, const char*, ...) {}
void IFrLog::log_detail(const char*, int, const char*, ...) {}
void IFrLog::log_progress(const char*, int, const char*, ...) {}
void IFrLog::log_warning(const char*, int, const char*, ...) {}
void IFrLog::log_failure(const char*, int, const char*, ...) {}

IFrThreadContext::~IFrThreadContext() = default;
int IFrThreadContext::new_id() { return 0; }
int IFrThreadContext::current_id() { return 0; }
int IFrThreadContext::assign_id(int) { return 0; }

IFrLog* fr_create_global_logger() { return new IFrLog(); }
IFrThreadContext* fr_create_global_context() { return new IFrThreadContext(); }

// Created while the library loads, before any export can run; never destroyed, so that
// threads still logging at process exit find them.
IFrLog* fr_global_logger = fr_create_global_logger();
IFrThreadContext* fr_global_context = fr_create_global_context();
