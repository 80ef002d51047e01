#pragma once

// The FLV container at its plainest, for tests that read ffmpeg's files and write files for
// ffmpeg: a 9-byte header, then tags of 11-byte headers, each followed by its back pointer.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace flv_file {

struct Tag {
  int type;  // 8 audio, 9 video, 18 script data
  uint32_t timestamp;
  std::vector<char> body;
};

inline uint32_t Be(const unsigned char* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; i++) v = v << 8 | p[i];
  return v;
}

// Every whole tag of the file; empty when the file is missing or not FLV.
inline std::vector<Tag> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Tag> tags;
  if (d.size() < 13 || d[0] != 'F' || d[1] != 'L' || d[2] != 'V') return tags;
  size_t at = Be(&d[5], 4) + 4;
  while (at + 11 <= d.size()) {
    const uint32_t size = Be(&d[at + 1], 3);
    if (at + 11 + size > d.size()) break;
    Tag t;
    t.type = d[at] & 0x1F;
    t.timestamp = Be(&d[at + 4], 3) | static_cast<uint32_t>(d[at + 7]) << 24;
    t.body.assign(d.begin() + static_cast<long>(at + 11), d.begin() + static_cast<long>(at + 11 + size));
    tags.push_back(std::move(t));
    at += 11 + size + 4;
  }
  return tags;
}

class Writer {
 public:
  // flags: 1 audio, 4 video.
  Writer(const std::string& path, int flags) : file_(std::fopen(path.c_str(), "wb")) {
    const unsigned char header[13] = {'F', 'L', 'V', 1, static_cast<unsigned char>(flags), 0, 0, 0, 9, 0, 0, 0, 0};
    Put(header, sizeof header);
  }
  ~Writer() {
    if (file_) std::fclose(file_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool ok() const { return file_ != nullptr && ok_; }

  void Write(int type, uint32_t timestamp, const char* body, int size) {
    const uint32_t s = static_cast<uint32_t>(size);
    const unsigned char h[11] = {static_cast<unsigned char>(type), static_cast<unsigned char>(s >> 16),
                                 static_cast<unsigned char>(s >> 8), static_cast<unsigned char>(s),
                                 static_cast<unsigned char>(timestamp >> 16), static_cast<unsigned char>(timestamp >> 8),
                                 static_cast<unsigned char>(timestamp), static_cast<unsigned char>(timestamp >> 24),
                                 0, 0, 0};
    Put(h, sizeof h);
    Put(body, static_cast<size_t>(size));
    const uint32_t back = s + 11;
    const unsigned char b[4] = {static_cast<unsigned char>(back >> 24), static_cast<unsigned char>(back >> 16),
                                static_cast<unsigned char>(back >> 8), static_cast<unsigned char>(back)};
    Put(b, sizeof b);
  }

 private:
  void Put(const void* p, size_t n) {
    if (file_ == nullptr || (n > 0 && std::fwrite(p, 1, n, file_) != n)) ok_ = false;
  }

  std::FILE* file_;
  bool ok_ = true;
};

}  // namespace flv_file
