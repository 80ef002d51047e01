// Files that check_tool_files.sh hands to outside tools (ffmpeg, md5sum) after the test has
// run: they go to the folder it names in QX_TOOL_FILES, and nowhere when the test runs alone.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// The path of the named file in the folder, or "" without one.
inline std::string ToolFilePath(const std::string& name) {
  const char* folder = std::getenv("QX_TOOL_FILES");
  return folder != nullptr && *folder != '\0' ? std::string(folder) + "/" + name : std::string();
}

// True when written, or when there is no folder to write to.
inline bool WriteToolFile(const std::string& name, const std::string& bytes) {
  const std::string path = ToolFilePath(name);
  if (path.empty()) return true;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}
