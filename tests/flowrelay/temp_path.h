#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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
