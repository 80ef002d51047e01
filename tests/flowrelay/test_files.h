#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// A file name in the system's temporary folder, unique to this process; the file is removed
// when the holder goes.
class FrTempPath {
 public:
  explicit FrTempPath(const std::string& name)
      : path_(testing::TempDir() + "fr_" + std::to_string(getpid()) + "_" + name) {
    std::remove(path_.c_str());
  }
  ~FrTempPath() { std::remove(path_.c_str()); }
  FrTempPath(const FrTempPath&) = delete;
  FrTempPath& operator=(const FrTempPath&) = delete;

  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

// Whole files as raw bytes, past the library under test.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
