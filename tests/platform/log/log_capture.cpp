#include "log_capture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

LogCapture::LogCapture() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  m_path = std::string("qx_log_") + (test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "") +
           ".txt";
  char previous[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("QX_LOG_FILE", previous, sizeof(previous));
  m_hadPrevious = n > 0 && n < sizeof(previous);
  if (m_hadPrevious) m_previous = previous;
  std::ofstream(m_path, std::ios::binary | std::ios::trunc);
  SetEnvironmentVariableA("QX_LOG_FILE", m_path.c_str());
}

LogCapture::~LogCapture() {
  SetEnvironmentVariableA("QX_LOG_FILE", m_hadPrevious ? m_previous.c_str() : nullptr);
  std::remove(m_path.c_str());
}

std::vector<std::vector<std::string>> LogCapture::Records() const {
  std::vector<std::vector<std::string>> records;
  std::ifstream in(m_path, std::ios::binary);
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
