#pragma once

// The test's side of with_ffmpeg_media.sh: the folder of media it made (QX_MEDIA_DIR) and the
// checks it runs on the files the test writes there.

#include <cstdlib>
#include <fstream>
#include <string>

namespace ffmpeg_media {

// "" when the test runs without the wrapper.
inline std::string MediaDir() {
  const char* dir = std::getenv("QX_MEDIA_DIR");
  return dir != nullptr ? dir : "";
}

inline std::string MediaPath(const std::string& name) { return MediaDir() + "/" + name; }

// A line of the wrapper's checks.txt, such as "frames out.flv v video.h264".
inline void AskForCheck(const std::string& check) {
  std::ofstream(MediaPath("checks.txt"), std::ios::app | std::ios::binary) << check << "\n";
}

}  // namespace ffmpeg_media
