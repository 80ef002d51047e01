/*
 * Redirects QX_LOG_FILE to an emptied scratch file for the lifetime of the object, then puts the
 * earlier value back.
 */
#include "log_capture.h"

#include <windows.h>

#include <fstream>
#include <sstream>

LogCapture::LogCapture() : m_file("qx_log_") {
  char previous[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("QX_LOG_FILE", previous, sizeof(previous));
  // Zero means unset or empty, and a result of at least the buffer size means the value did not
  // fit, so previous is read only for lengths in between.
  m_hadPrevious = n > 0 && n < sizeof(previous);
  if (m_hadPrevious) m_previous = previous;
  m_file.Put("");
  SetEnvironmentVariableA("QX_LOG_FILE", m_file.c_str());
}

LogCapture::~LogCapture() {
  // A null value removes the variable.
  SetEnvironmentVariableA("QX_LOG_FILE", m_hadPrevious ? m_previous.c_str() : nullptr);
}

std::vector<std::vector<std::string>> LogCapture::Records() const {
  std::vector<std::vector<std::string>> records;
  std::ifstream in(m_file.Path(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    records.push_back(fields);
  }
  return records;
}
