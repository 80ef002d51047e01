#pragma once

// The side of tests/peers/with_ffmpeg_media.sh that a test sees: the media it made, and the
// checks of the test's own output files that it runs once the test has ended.

#include <cstdlib>
#include <fstream>
#include <string>

namespace ffmpeg_media {

// A file in the wrapper's folder; the folder is empty when the test runs without the wrapper.
inline std::string Path(const std::string& name) {
  const char* dir = std::getenv("QX_MEDIA_DIR");
  return std::string(dir == nullptr ? "" : dir) + "/" + name;
}

// One line of checks.txt, such as "frames copy.flv v av.flv".
inline void AskForCheck(const std::string& line) {
  std::ofstream(Path("checks.txt"), std::ios::app | std::ios::binary) << line << "\n";
}

}  // namespace ffmpeg_media
