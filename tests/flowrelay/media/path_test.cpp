/*
 * Checks directory creation, existence tests and path splitting, the first two against the real
 * file system. The fixture hands each of its tests a path that does not exist yet, so the test
 * decides what stands there, and a log recorder shows which failures are reported. The splitting
 * functions need no folder and are checked on plain strings.
 */
#include "flowrelay/media/path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"

namespace {

// A folder of the test's own under the working directory, removed after.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running test's name keeps the folders of this fixture apart. Leftovers of an aborted run
    // are removed first.
    root_ = std::string("path_test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

TEST_F(PathTest, MakeDirsCreatesTheMissingParents) {
  FrLogRecorder log;
  EXPECT_FALSE(fr_file_exists(root_));
  EXPECT_EQ(fr_make_dirs(root_ + "/a/b/c"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/a/b/c"));
  // An existing directory has its own error code here, while fr_ensure_dirs answers 0 for it.
  EXPECT_EQ(fr_make_dirs(root_ + "/a/b/c"), ERROR_DIR_EXISTS);
  EXPECT_EQ(fr_ensure_dirs(root_ + "/a/b/c"), 0);
  EXPECT_EQ(fr_ensure_dirs(root_ + "/a/d"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/a/d"));
  EXPECT_TRUE(log.Records().empty());
}

TEST_F(PathTest, ExistsForFilesAndAFileBlocksTheDirectory) {
  ASSERT_EQ(fr_make_dirs(root_), 0);
  std::ofstream(root_ + "/f") << "x";
  EXPECT_TRUE(fr_file_exists(root_ + "/f"));
  EXPECT_FALSE(fr_file_exists(root_ + "/g"));
  EXPECT_EQ(fr_make_dirs(root_ + "/f"), ERROR_DIR_EXISTS);

  FrLogRecorder log;
  EXPECT_EQ(fr_make_dirs(root_ + "/f/x/y"), ERROR_DIR_CREATE);
  EXPECT_EQ(fr_ensure_dirs(root_ + "/f/x"), ERROR_DIR_CREATE);
  // f is a file, so creation stops at f/x. That level is named, and y adds no second line.
  std::vector<std::string> expect = {"create dir " + root_ + "/f/x failed. ret=1057",
                                     "create dir " + root_ + "/f/x failed. ret=1057"};
  EXPECT_EQ(log.Texts("error"), expect);
}

TEST(Path, ParentAndLastPart) {
  EXPECT_EQ(fr_path_parent("/a/b/c"), "/a/b");
  EXPECT_EQ(fr_path_parent("/a"), "/");
  EXPECT_EQ(fr_path_parent("abc"), "abc");
  EXPECT_EQ(fr_path_parent("a/"), "a");
  EXPECT_EQ(fr_path_last_part("/a/b/c"), "c");
  EXPECT_EQ(fr_path_last_part("a/"), "");
  EXPECT_EQ(fr_path_last_part("/"), "/");
  EXPECT_EQ(fr_path_last_part("abc"), "abc");
}

}  // namespace
