#pragma once

#include <string>
#include <vector>

#include "fixtures/scratch_file.h"

// Points the log library stand-in (QX_LOG_FILE) at a fresh file named after the running test,
// so that a death test's child writes where its parent reads, and reads the records back.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& Path() const { return m_file.Path(); }
  // Each record's tab-separated fields, oldest first.
  std::vector<std::vector<std::string>> Records() const;

 private:
  fixtures::ScratchFile m_file;
  std::string m_previous;
  bool m_hadPrevious = false;
};
