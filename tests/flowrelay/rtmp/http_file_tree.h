// A folder of files for the file-server tests, in the working folder, named for the running test
// and the process; removed with everything put in it when the tree goes.
#pragma once

#include <direct.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace http_test {

class FileTree {
 public:
  FileTree() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::string("http_tree_") + (test != nullptr ? test->name() : "") + "_" +
            std::to_string(GetCurrentProcessId());
    _mkdir(root_.c_str());
  }
  ~FileTree() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) std::remove(it->c_str());
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) _rmdir(it->c_str());
    _rmdir(root_.c_str());
  }
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  void Dir(const std::string& name) {
    ASSERT_EQ(_mkdir(Path(name).c_str()), 0) << name;
    dirs_.push_back(Path(name));
  }
  void File(const std::string& name, const std::string& bytes) {
    std::ofstream out(Path(name), std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << name;
    files_.push_back(Path(name));
  }
  // A file of size bytes that are zero but for tail, its last bytes; sparse where the file
  // system allows, so a size beyond 2 GiB costs no disk.
  void SparseFile(const std::string& name, int64_t size, const std::string& tail) {
    files_.push_back(Path(name));
    std::ofstream out(Path(name), std::ios::binary);
    out.seekp(static_cast<std::streamoff>(size - static_cast<int64_t>(tail.size())));
    out << tail;
    ASSERT_TRUE(out.good()) << name;
  }

 private:
  std::string root_;
  std::vector<std::string> dirs_;
  std::vector<std::string> files_;
};

// Bytes 0, 1, ... 250, 0, 1, ...: a body that shows any byte out of place.
inline std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

}  // namespace http_test
