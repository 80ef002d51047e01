#pragma once

#include <cstdint>

#include "flowrelay/media/file.h"

class FrSharedPtrMessage;
class FrStream;

// Writes the FLV file header and tags to a file writer that it does not own.
class FrFlvEncoder {
 public:
  FrFlvEncoder();
  virtual ~FrFlvEncoder();

  FrFlvEncoder(const FrFlvEncoder&) = delete;
  FrFlvEncoder& operator=(const FrFlvEncoder&) = delete;

  virtual int attach_writer(FrFileWriter* fr);
  // The 9 header bytes, then PreviousTagSize0.
  virtual int write_file_header(char header[9]);
  // Version 1 with audio and video.
  virtual int write_default_file_header();
  virtual int write_script_tag(int8_t type, char* data, int size);
  virtual int write_audio_tag(int64_t timestamp, char* data, int size);
  virtual int write_video_tag(int64_t timestamp, char* data, int size);
  // The whole batch in one gather write.
  virtual int write_tags(FrSharedPtrMessage** msgs, int count);
  // The builders write an 11-byte tag header at out; the timestamp keeps 31 bits.
  virtual int build_script_tag_header(int8_t type, char* data, int size, char* out);
  virtual int build_audio_tag_header(int64_t timestamp, char* data, int size, char* out);
  virtual int build_video_tag_header(int64_t timestamp, char* data, int size, char* out);
  virtual int build_previous_tag_size(int size, char* out);
  virtual int write_tag_with_size(char* header, int header_size, char* data, int size);

 private:
  int build_tag_header(int8_t type, int64_t timestamp, int size, char* out);
  // Writes the tag whose header a builder put into tag_header, unless the builder failed.
  int write_built_tag(const char* kind, int built, char* data, int size);

  FrFileWriter* writer;
  FrStream* tag_stream;
  char tag_header[11];
  // Kept between batches and only grown: 11 header bytes, 4 size bytes and 3 buffers a message.
  int nb_tag_headers;
  char* tag_headers;
  int nb_previous_tag_sizes;
  char* previous_tag_sizes;
  int nb_iovs;
  iovec* iovs;
};

// The bytes a tag of data_size body bytes takes in the file, its previous tag size included.
int fr_flv_tag_disk_size(int data_size);

// Reads the FLV file header and then the tags one by one from a file reader that it does not
// own. A file that ends inside a field gives ERROR_FILE_END, without a record.
class FrFlvDecoder {
 public:
  FrFlvDecoder();
  virtual ~FrFlvDecoder();

  FrFlvDecoder(const FrFlvDecoder&) = delete;
  FrFlvDecoder& operator=(const FrFlvDecoder&) = delete;

  virtual int attach_reader(FrFileReader* fr);
  // Checks the signature only; PreviousTagSize0 is left to read_previous_tag_size.
  virtual int read_file_header(char header[9]);
  virtual int read_tag_header(int8_t* ptype, int* pdata_size, uint32_t* ptime);
  virtual int read_tag_body(char* data, int size);
  virtual int read_previous_tag_size(char previous_tag_size[4]);

 private:
  FrFileReader* reader;
};

// Serves an FLV file from an offset: the header block, then the span of the first audio and
// video tags (the sequence headers), then a seek to where playing starts.
class FrFlvVodStreamDecoder {
 public:
  FrFlvVodStreamDecoder();
  virtual ~FrFlvVodStreamDecoder();

  FrFlvVodStreamDecoder(const FrFlvVodStreamDecoder&) = delete;
  FrFlvVodStreamDecoder& operator=(const FrFlvVodStreamDecoder&) = delete;

  virtual int attach_reader(FrFileReader* fr);
  // The 9-byte header and PreviousTagSize0, unchecked.
  virtual int read_header_block(char header[13]);
  // From the reader's position after the header block; leaves the reader at *pstart.
  virtual int locate_sequence_headers(int64_t* pstart, int* psize);
  virtual int seek_to(int64_t offset);

 private:
  FrFileReader* reader;
  FrStream* tag_stream;
};
