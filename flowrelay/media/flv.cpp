/*
 * Writes FLV tags to a file and reads them back, either tag by tag or, for on-demand playback, by
 * byte offset. On the write side the header and the trailing size are built in memory and passed
 * to the writer together with a pointer to the caller's body, so the body is not copied here. The
 * decoders fetch their bytes through one exact-read helper and pass its end-of-file code up
 * without logging it. Readers and writers are borrowed, must be open when attached, and must be
 * attached before any other call that does I/O.
 */
#include "flowrelay/media/flv.h"

#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/stream.h"

namespace {

// One byte of type, three of data size, three of timestamp, one of timestamp extension and three
// of stream id.
constexpr int kTagHeaderSize = 11;
constexpr int kPreviousTagSizeSize = 4;
constexpr int8_t kTagAudio = 8;
constexpr int8_t kTagVideo = 9;
constexpr int8_t kTagScript = 18;
// The largest body the 24-bit data size field holds.
constexpr int kMaxTagDataSize = 0xFFFFFF;

// Exactly size bytes: a file that ends sooner is at its end, so that no field is ever parsed
// from bytes that were not read.
int read_exactly(FrFileReader* reader, char* buf, int size) {
  int ret = 0;
  int got = 0;
  while (got < size) {
    int64_t n = 0;
    if ((ret = reader->read_bytes(buf + got, size - got, &n)) != 0) return ret;
    // A success that brought no bytes also counts as the end, since the loop could not advance on
    // it.
    if (n <= 0) return ERROR_FILE_END;
    got += static_cast<int>(n);
  }
  return ret;
}

// Replaces the batch array *array, made for *size messages, by one for count messages; the old
// one goes only once the new one exists, so that a failed allocation leaves it as it was.
template <class T>
void grow_batch_array(T** array, int* size, int count, size_t per_message) {
  // Arrays only grow, so a batch no larger than an earlier one allocates nothing. For 8 messages
  // the encoder needs 88 header bytes, 32 bytes of trailing sizes and 24 iovecs.
  if (count <= *size) return;
  T* larger = new T[static_cast<size_t>(count) * per_message];
  delete[] *array;
  *array = larger;
  *size = count;
}

// Shared by both decoders. On failure *reader keeps its former value, so an earlier attachment
// stays in force.
int attach_open_reader(FrFileReader* fr, FrFileReader** reader) {
  fr_assert(fr);
  int ret = 0;
  if (!fr->is_open()) {
    ret = ERROR_STREAM_NOT_OPEN;
    fr_warn("stream is not open for decoder. ret=%d", ret);
    return ret;
  }
  *reader = fr;
  return ret;
}

}  // namespace

FrFlvEncoder::FrFlvEncoder()
    : writer(nullptr),
      tag_stream(new FrStream()),
      tag_header(),
      nb_tag_headers(0),
      tag_headers(nullptr),
      nb_previous_tag_sizes(0),
      previous_tag_sizes(nullptr),
      nb_iovs(0),
      iovs(nullptr) {}

// Frees the scratch buffers only; the writer belongs to the caller and is neither closed nor
// deleted.
FrFlvEncoder::~FrFlvEncoder() {
  delete tag_stream;
  delete[] tag_headers;
  delete[] previous_tag_sizes;
  delete[] iovs;
}

int FrFlvEncoder::attach_writer(FrFileWriter* fr) {
  fr_assert(fr);
  int ret = 0;
  if (!fr->is_open()) {
    ret = ERROR_STREAM_NOT_OPEN;
    fr_warn("stream is not open for encoder. ret=%d", ret);
    return ret;
  }
  writer = fr;
  return ret;
}

int FrFlvEncoder::write_file_header(char header[9]) {
  int ret = 0;
  if ((ret = writer->write_bytes(header, 9, nullptr)) != 0) {
    fr_error("write flv header failed. ret=%d", ret);
    return ret;
  }
  // The format has a previous-tag size before the first tag too, and it is 0 as no tag precedes
  // it. With it the file starts with 13 bytes, the block that read_header_block takes in one go.
  char previous_tag_size0[kPreviousTagSizeSize] = {0, 0, 0, 0};
  return writer->write_bytes(previous_tag_size0, kPreviousTagSizeSize, nullptr);
}

int FrFlvEncoder::write_default_file_header() {
  // Signature, version 1, flags 05 for audio (04) and video (01), then the header's own length, 9,
  // as a 32-bit big-endian number.
  char header[9] = {'F', 'L', 'V', 0x01, 0x05, 0x00, 0x00, 0x00, 0x09};
  return write_file_header(header);
}

int FrFlvEncoder::write_script_tag(int8_t type, char* data, int size) {
  fr_assert(data);
  // The header is built while the arguments are evaluated, so tag_header is filled by the time
  // write_built_tag runs and only the result code is passed along.
  return write_built_tag("data", build_script_tag_header(type, data, size, tag_header), data, size);
}

int FrFlvEncoder::write_audio_tag(int64_t timestamp, char* data, int size) {
  fr_assert(data);
  return write_built_tag("audio", build_audio_tag_header(timestamp, data, size, tag_header), data, size);
}

int FrFlvEncoder::write_video_tag(int64_t timestamp, char* data, int size) {
  fr_assert(data);
  return write_built_tag("video", build_video_tag_header(timestamp, data, size, tag_header), data, size);
}

int FrFlvEncoder::write_built_tag(const char* kind, int built, char* data, int size) {
  int ret = built;
  // A header that could not be built ends the call before any byte of the tag reaches the file.
  if (ret != 0) return ret;
  if ((ret = write_tag_with_size(tag_header, kTagHeaderSize, data, size)) != 0) {
    fr_error("write flv %s tag failed. ret=%d", kind, ret);
  }
  return ret;
}

// Builds the headers and trailing sizes of the whole batch first and writes afterwards, so a
// message that cannot be framed stops the batch with nothing written. The payloads are referenced
// in place and must stay valid until the call returns.
int FrFlvEncoder::write_tags(FrSharedPtrMessage** msgs, int count) {
  int ret = 0;
  grow_batch_array(&tag_headers, &nb_tag_headers, count, kTagHeaderSize);
  grow_batch_array(&previous_tag_sizes, &nb_previous_tag_sizes, count, kPreviousTagSizeSize);
  grow_batch_array(&iovs, &nb_iovs, count, 3);

  for (int i = 0; i < count; i++) {
    FrSharedPtrMessage* msg = msgs[i];
    // Each message has its own slot, because the iovecs point into these arrays until the write at
    // the end; one shared header would leave every tag with the last message's fields.
    char* header = tag_headers + i * kTagHeaderSize;
    char* previous_tag_size = previous_tag_sizes + i * kPreviousTagSizeSize;
    if (msg->carries_audio()) {
      ret = build_audio_tag_header(msg->time_value, msg->payload, msg->size, header);
    } else if (msg->carries_video()) {
      ret = build_video_tag_header(msg->time_value, msg->payload, msg->size, header);
    } else {
      // Whatever is neither audio nor video goes out as a script tag, and its time is not used:
      // script headers carry timestamp 0.
      ret = build_script_tag_header(kTagScript, msg->payload, msg->size, header);
    }
    if (ret != 0) return ret;
    // The trailing size covers header and body but not its own 4 bytes: a 100-byte body gives 111.
    if ((ret = build_previous_tag_size(msg->size + kTagHeaderSize, previous_tag_size)) != 0) return ret;

    iovec* iov = iovs + i * 3;
    iov[0].iov_base = header;
    iov[0].iov_len = kTagHeaderSize;
    iov[1].iov_base = msg->payload;
    iov[1].iov_len = static_cast<size_t>(msg->size);
    iov[2].iov_base = previous_tag_size;
    iov[2].iov_len = kPreviousTagSizeSize;
  }

  if ((ret = writer->write_iovecs(iovs, count * 3, nullptr)) != 0) {
    fr_error("write flv tags failed. ret=%d", ret);
  }
  return ret;
}

int FrFlvEncoder::build_tag_header(int8_t type, int64_t timestamp, int size, char* out) {
  int ret = 0;
  // Under a cut size the rest of the body would read as the next tags.
  if (size > kMaxTagDataSize) {
    ret = ERROR_STREAM_ATTACH;
    fr_error("flv tag of %d bytes exceeds the 24-bit data size. ret=%d", size, ret);
    return ret;
  }
  if ((ret = tag_stream->attach(out, kTagHeaderSize)) != 0) return ret;
  tag_stream->write_int8(type);
  tag_stream->write_int24_be(size);
  // The low 24 bits come first and bits 24 to 30 follow in the extension byte, so 01020304 is
  // stored as 02 03 04 01. The 7F mask leaves the top bit clear, so written times wrap after 31
  // bits.
  tag_stream->write_int24_be(static_cast<int>(timestamp & 0xFFFFFF));
  tag_stream->write_int8(static_cast<int8_t>((timestamp >> 24) & 0x7F));
  // The stream id, which is 0 in FLV files.
  tag_stream->write_int24_be(0);
  return ret;
}

int FrFlvEncoder::build_script_tag_header(int8_t type, char* data, int size, char* out) {
  fr_assert(data);
  return build_tag_header(type, 0, size, out);
}

int FrFlvEncoder::build_audio_tag_header(int64_t timestamp, char* data, int size, char* out) {
  fr_assert(data);
  return build_tag_header(kTagAudio, timestamp, size, out);
}

int FrFlvEncoder::build_video_tag_header(int64_t timestamp, char* data, int size, char* out) {
  fr_assert(data);
  return build_tag_header(kTagVideo, timestamp, size, out);
}

int FrFlvEncoder::build_previous_tag_size(int size, char* out) {
  int ret = 0;
  if ((ret = tag_stream->attach(out, kPreviousTagSizeSize)) != 0) return ret;
  tag_stream->write_int32_be(size);
  return ret;
}

// Takes the finished header and adds the trailing size. The iovecs and that size live on the
// stack, which suffices because the write is done before the call returns.
int FrFlvEncoder::write_tag_with_size(char* header, int header_size, char* data, int size) {
  int ret = 0;
  char previous_tag_size[kPreviousTagSizeSize];
  if ((ret = build_previous_tag_size(header_size + size, previous_tag_size)) != 0) return ret;
  iovec iov[3];
  iov[0].iov_base = header;
  iov[0].iov_len = static_cast<size_t>(header_size);
  iov[1].iov_base = data;
  iov[1].iov_len = static_cast<size_t>(size);
  iov[2].iov_base = previous_tag_size;
  iov[2].iov_len = kPreviousTagSizeSize;
  if ((ret = writer->write_iovecs(iov, 3, nullptr)) != 0) {
    fr_error("write flv tag failed. ret=%d", ret);
  }
  return ret;
}

// The space a tag takes in the file, trailing size included: a 100-byte body needs 100 + 11 + 4 =
// 115 bytes.
int fr_flv_tag_disk_size(int data_size) {
  fr_assert(data_size >= 0);
  return data_size + kTagHeaderSize + kPreviousTagSizeSize;
}

FrFlvDecoder::FrFlvDecoder() : reader(nullptr) {}

FrFlvDecoder::~FrFlvDecoder() = default;

int FrFlvDecoder::attach_reader(FrFileReader* fr) { return attach_open_reader(fr, &reader); }

// Takes just the 9 header bytes. The caller must read the 4-byte previous-tag size next, or the
// first tag header would be parsed 4 bytes too early. On a wrong signature the bytes have been
// consumed and are still in header.
int FrFlvDecoder::read_file_header(char header[9]) {
  fr_assert(header);
  int ret = 0;
  if ((ret = read_exactly(reader, header, 9)) != 0) return ret;
  if (header[0] != 'F' || header[1] != 'L' || header[2] != 'V') {
    ret = ERROR_FLV_SIGNATURE;
    fr_warn("flv header must start with FLV. ret=%d", ret);
  }
  return ret;
}

// Starts the cycle for one tag: this header, then read_tag_body with the size given here, then
// read_previous_tag_size. Leaving out a step puts the next header at the wrong offset.
int FrFlvDecoder::read_tag_header(int8_t* ptype, int* pdata_size, uint32_t* ptime) {
  fr_assert(ptype);
  fr_assert(pdata_size);
  fr_assert(ptime);
  int ret = 0;
  char th[kTagHeaderSize];
  if ((ret = read_exactly(reader, th, kTagHeaderSize)) != 0) {
    // The end of the file is how a loop over tags normally finishes, so it is returned without an
    // error line.
    if (ret != ERROR_FILE_END) fr_error("read flv tag header failed. ret=%d", ret);
    return ret;
  }
  FrStream stream;
  if ((ret = stream.attach(th, kTagHeaderSize)) != 0) return ret;
  // The low 5 bits: bit 5 is the filter (encryption) flag.
  *ptype = static_cast<int8_t>(stream.read_int8() & 0x1F);
  *pdata_size = stream.read_int24_be();
  // Puts the time together from its split form: 02 03 04 followed by 01 gives 01020304. All 8 bits
  // of the extension are used.
  const uint32_t low = static_cast<uint32_t>(stream.read_int24_be());
  *ptime = low | static_cast<uint32_t>(static_cast<uint8_t>(stream.read_int8())) << 24;
  return ret;
}

int FrFlvDecoder::read_tag_body(char* data, int size) {
  fr_assert(data);
  int ret = 0;
  if ((ret = read_exactly(reader, data, size)) != 0) {
    if (ret != ERROR_FILE_END) fr_error("read flv tag body failed. ret=%d", ret);
  }
  return ret;
}

int FrFlvDecoder::read_previous_tag_size(char previous_tag_size[4]) {
  fr_assert(previous_tag_size);
  int ret = 0;
  if ((ret = read_exactly(reader, previous_tag_size, kPreviousTagSizeSize)) != 0) {
    if (ret != ERROR_FILE_END) fr_error("read flv previous tag size failed. ret=%d", ret);
  }
  return ret;
}

FrFlvVodStreamDecoder::FrFlvVodStreamDecoder() : reader(nullptr), tag_stream(new FrStream()) {}

FrFlvVodStreamDecoder::~FrFlvVodStreamDecoder() { delete tag_stream; }

int FrFlvVodStreamDecoder::attach_reader(FrFileReader* fr) { return attach_open_reader(fr, &reader); }

// Reads the file header and the first previous-tag size together and leaves the reader at the
// first tag. The signature is not checked here.
int FrFlvVodStreamDecoder::read_header_block(char header[13]) {
  fr_assert(header);
  return read_exactly(reader, header, 13);
}

// Finds the byte range from the first audio or video tag to the end of the first tag of the other
// kind, going by tag types without looking into the bodies. The reader must stand on a tag
// boundary, as it does after read_header_block. The scan stops at the first repeated kind; if the
// file ends before that, the end-of-file code is returned and the outputs are left alone.
int FrFlvVodStreamDecoder::locate_sequence_headers(int64_t* pstart, int* psize) {
  fr_assert(pstart);
  fr_assert(psize);
  int ret = 0;
  int64_t start = -1;
  int64_t end = -1;
  bool video_seen = false;
  bool audio_seen = false;
  char th[kTagHeaderSize];
  for (;;) {
    if ((ret = read_exactly(reader, th, kTagHeaderSize)) != 0) return ret;
    if ((ret = tag_stream->attach(th, kTagHeaderSize)) != 0) return ret;
    const int8_t type = tag_stream->read_int8();
    const int data_size = tag_stream->read_int24_be();
    // The distance from the end of this header to the next one, held in 64 bits for adding to file
    // offsets.
    const int64_t rest = static_cast<int64_t>(data_size) + kPreviousTagSizeSize;
    if (type != kTagAudio && type != kTagVideo) {
      // Script and other tags do not open the range, but one lying between the first audio and the
      // first video tag falls inside it.
      reader->skip_ahead(rest);
      continue;
    }
    bool& seen = type == kTagVideo ? video_seen : audio_seen;
    if (seen) break;
    seen = true;
    const int64_t at = reader->position();
    // With the first tag at 128 and bodies of 40 and 2 bytes, the tags take 55 and 17 bytes, so
    // start is 128, end becomes 183 and then 200, and the size is 72.
    if (start < 0) start = at - kTagHeaderSize;
    end = at + rest;
    reader->skip_ahead(rest);
  }
  if (start > 0) {
    // Moves back from the repeated tag, so that the caller can read *psize bytes straight away.
    reader->seek_to(start);
    *pstart = start;
    *psize = static_cast<int>(end - start);
  }
  return ret;
}

int FrFlvVodStreamDecoder::seek_to(int64_t offset) {
  int ret = 0;
  const int64_t size = reader->file_size();
  // An offset equal to the size is refused as well, because no byte is left to read there. The
  // check is needed because the platform's seek accepts positions past the end.
  if (offset >= size) {
    ret = ERROR_FILE_END;
    fr_warn("flv fast decoder seek overflow file, size=%lld, offset=%lld, ret=%d", static_cast<long long>(size),
            static_cast<long long>(offset), ret);
    return ret;
  }
  if (reader->seek_to(offset) < 0) {
    ret = ERROR_FILE_SEEK;
    fr_warn("flv fast decoder seek error, size=%lld, offset=%lld, ret=%d", static_cast<long long>(size),
            static_cast<long long>(offset), ret);
  }
  return ret;
}
