// The FLV decoders on arbitrary files: the tag-by-tag decoder reads every tag it can, and the
// stream decoder locates the sequence headers and seeks. Nothing is taken from beyond the end of
// the file: every tag that decodes lies inside it, and so does every span or seek that succeeds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "flowrelay/media/error.h"
#include "flowrelay/media/flv.h"

namespace {

std::string g_path;

void RemoveFile() { std::remove(g_path.c_str()); }

bool WriteFile(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void DecodeTags(int64_t file_size) {
  FrFileReader reader;
  FrFlvDecoder decoder;
  if (reader.open_read(g_path) != 0 || decoder.attach_reader(&reader) != 0) std::abort();
  char header[9];
  char size[4];
  if (decoder.read_file_header(header) != 0 || decoder.read_previous_tag_size(size) != 0) return;
  // Each tag that decodes takes at least 15 bytes of the file.
  for (int64_t n = 0; n <= file_size / 15; n++) {
    const int64_t at = reader.position();
    int8_t type = 0;
    int data_size = -1;
    uint32_t time = 0;
    int ret = decoder.read_tag_header(&type, &data_size, &time);
    if (ret != 0) {
      if (ret != ERROR_FILE_END || reader.position() > file_size) std::abort();
      return;
    }
    if (type < 0 || type > 31 || data_size < 0 || data_size > 0xFFFFFF) std::abort();
    if (at + 11 > file_size) std::abort();
    // Only as much room as the file still holds: a body cut by the end of the file must not be
    // read past what the file gave.
    const int64_t left = file_size - reader.position();
    const int64_t room = data_size < left ? data_size : left;
    std::unique_ptr<char[]> body(new char[room > 0 ? room : 1]);
    if ((ret = decoder.read_tag_body(body.get(), data_size)) != 0 ||
        (ret = decoder.read_previous_tag_size(size)) != 0) {
      if (ret != ERROR_FILE_END) std::abort();
      return;
    }
    if (reader.position() != at + fr_flv_tag_disk_size(data_size) || reader.position() > file_size) std::abort();
  }
  std::abort();
}

void LocateSequenceHeaders(int64_t file_size) {
  FrFileReader reader;
  FrFlvVodStreamDecoder vod;
  if (reader.open_read(g_path) != 0 || vod.attach_reader(&reader) != 0) std::abort();
  char block[13];
  if (vod.read_header_block(block) != 0) return;
  int64_t start = -1;
  int span = -1;
  if (vod.locate_sequence_headers(&start, &span) != 0) return;
  if (start < 13 || span < 15 || start + span > file_size || reader.position() != start) std::abort();
  if (vod.seek_to(start + span) == 0 && start + span >= file_size) std::abort();
  if (vod.seek_to(file_size) != ERROR_FILE_END) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where the system offers it: the file is rewritten for every input.
  for (const char* folder : {"/dev/shm", "/tmp"}) {
    std::string name = std::string(folder) + "/flv_fuzz.XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) continue;
    close(fd);
    g_path = name;
    break;
  }
  if (g_path.empty()) std::abort();
  std::atexit(RemoveFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteFile(data, size)) std::abort();
  const int64_t file_size = static_cast<int64_t>(size);
  DecodeTags(file_size);
  LocateSequenceHeaders(file_size);
  return 0;
}
