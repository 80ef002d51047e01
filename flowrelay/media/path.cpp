/*
 * Checks for paths, creates directory trees and splits paths at their last slash, working on the
 * text alone for the splits.
 */
#include "flowrelay/media/path.h"

#include <direct.h>
#include <sys/stat.h>

#include <cerrno>

#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"

bool fr_file_exists(std::string path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Works from the top down through recursion: for "a/b/c" with only "a" present, the call for "a/b"
// finds "a", creates "a/b", and then "c" is made.
int fr_make_dirs(std::string dir) {
  if (fr_file_exists(dir)) return ERROR_DIR_EXISTS;

  size_t pos = dir.rfind('/');
  if (pos != std::string::npos) {
    int ret = fr_make_dirs(dir.substr(0, pos));
    if (ret != 0 && ret != ERROR_DIR_EXISTS) return ret;
  }

  if (_mkdir(dir.c_str()) != 0) {
    // The directory can appear between the check above and this call, for example from another
    // process.
    if (errno == EEXIST) return ERROR_DIR_EXISTS;
    int ret = ERROR_DIR_CREATE;
    fr_error("create dir %s failed. ret=%d", dir.c_str(), ret);
    return ret;
  }
  return 0;
}

int fr_ensure_dirs(std::string dir) {
  int ret = fr_make_dirs(dir);
  return ret == ERROR_DIR_EXISTS ? 0 : ret;
}

std::string fr_path_parent(std::string path) {
  size_t pos = path.rfind('/');
  if (pos == std::string::npos) return path;
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string fr_path_last_part(std::string path) {
  size_t pos = path.rfind('/');
  if (pos == std::string::npos || path == "/") return path;
  return path.substr(pos + 1);
}
