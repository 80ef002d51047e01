// Media for the tests that publish to and play from nginx, made by ffmpeg through the tool
// runner, and what ffprobe and ffmpeg say of a file. Every path is in the runner's folder or
// nginx's recording folder, which the test (also under wine) and the tools both open.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "peers/tool_runner.h"

namespace nginx_media {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Where nginx records what is published to its application "record".
inline std::string Recording(const std::string& stream) { return Env("QX_RTMP_RECORD_DIR") + "/" + stream + ".flv"; }

// Annex-B H.264 (no B-frames, a delimiter before each access unit, a key frame every 10) and ADTS
// AAC, split into access units and frames.
struct Media {
  std::string video_path;
  std::string audio_path;
  std::vector<std::string> access_units;
  std::vector<bool> key;
  std::vector<std::string> audio_frames;
};

inline int NalType(const std::string& unit) { return unit.empty() ? -1 : unit[0] & 0x1F; }

// Each access unit begins with its delimiter; the start codes stay in the units.
inline void SplitAccessUnits(const std::string& annexb, Media* media) {
  size_t at = 0;
  std::vector<size_t> starts;
  while ((at = annexb.find(std::string("\0\0\1", 3), at)) != std::string::npos) {
    const size_t code = at > 0 && annexb[at - 1] == '\0' ? at - 1 : at;
    if (at + 3 < annexb.size() && (annexb[at + 3] & 0x1F) == 9) starts.push_back(code);
    at += 3;
  }
  for (size_t i = 0; i < starts.size(); i++) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : annexb.size();
    const std::string unit = annexb.substr(starts[i], end - starts[i]);
    media->access_units.push_back(unit);
    media->key.push_back(unit.find(std::string("\0\0\1\x65", 4)) != std::string::npos);
  }
}

inline void SplitAdts(const std::string& adts, Media* media) {
  size_t at = 0;
  while (at + 7 <= adts.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(adts.data() + at);
    const size_t length = static_cast<size_t>((p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5);
    if (length < 7 || at + length > adts.size()) break;
    media->audio_frames.push_back(adts.substr(at, length));
    at += length;
  }
}

// seconds of 160x120 at 25 fps and of 44100 Hz stereo, made once per name.
inline Media Make(const std::string& name, int seconds) {
  Media media;
  const std::string dir = tools::WorkDir();
  media.video_path = dir + "/" + name + ".h264";
  media.audio_path = dir + "/" + name + ".aac";
  if (ReadFile(media.video_path).empty()) {
    const std::string t = std::to_string(seconds);
    const tools::Result v =
        tools::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                    "-t", t, "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p",
                    "-x264-params", "aud=1", "-f", "h264", media.video_path});
    EXPECT_EQ(v.status, 0) << v.err;
    const tools::Result a = tools::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=44100", "-t", t, "-ac", "2", "-c:a", "aac",
                                        "-b:a", "64k", "-f", "adts", media.audio_path});
    EXPECT_EQ(a.status, 0) << a.err;
  }
  SplitAccessUnits(ReadFile(media.video_path), &media);
  SplitAdts(ReadFile(media.audio_path), &media);
  return media;
}

// The hash of each decoded frame of the file's video ("v") or audio ("a").
inline std::vector<std::string> FrameHashes(const std::string& path, const std::string& stream) {
  const tools::Result r = tools::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-map", "0:" + stream,
                                      "-fps_mode", "passthrough", "-f", "framemd5", "-"});
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  std::vector<std::string> hashes;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

struct Packet {
  bool video;
  int64_t dts;
  int size;
  bool key;
};

// ffprobe's packets of the file, in file order.
inline std::vector<Packet> Probe(const std::string& path) {
  const tools::Result r = tools::Run({"ffprobe", "-v", "error", "-show_packets", "-show_entries",
                                      "packet=codec_type,dts,size,flags", "-of", "csv=p=0", path});
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  EXPECT_EQ(r.err, "") << path;
  std::vector<Packet> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string type, dts, size, flags;
    std::getline(fields, type, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, size, ',');
    std::getline(fields, flags, ',');
    if (dts.empty() || dts == "N/A") continue;
    out.push_back({type == "video", std::stoll(dts), std::stoi(size), !flags.empty() && flags[0] == 'K'});
  }
  return out;
}

}  // namespace nginx_media
