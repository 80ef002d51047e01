// Transport streams, ADTS and MP3 files against ffmpeg (with_ffmpeg_media.sh --recipe ts):
// ffmpeg's .ts files read into the elementary streams ffmpeg extracts from them, and the FLV tags
// of ffmpeg's FLV files written as .ts, .aac and .mp3 files that the wrapper then has ffprobe and
// ffmpeg check.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/flv_tags.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/audio_file_writer.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/file.h"
#include "flowrelay/media/simple_buffer.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/media/ts_context.h"
#include "flowrelay/media/ts_muxer.h"
#include "flowrelay/media/ts_psi.h"
#include "flowrelay/media/ts_test_util.h"
#include "peers/ffmpeg_media.h"

namespace {

constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x101;
constexpr int kFlvAudio = 8;
constexpr int kFlvVideo = 9;

using ffmpeg_media::AskForCheck;
using ffmpeg_media::MediaDir;
using ffmpeg_media::MediaPath;

std::string ReadFile(const std::string& name) { return fixtures::ReadWholeFile(MediaPath(name)); }

std::string Bytes(FrTsMessage* message) {
  // An empty payload may have no data pointer, and building a string from a null pointer is
  // undefined, so that case is answered separately.
  const char* p = message->payload->data_ptr();
  return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(message->payload->byte_count()));
}

// Every message of a whole file, read in one call.
class Demuxed : public IFrTsHandler {
 public:
  // The file is read into a member first, then parsed in one decode call with this object as the
  // handler. The members, the log recorder among them, are complete before the body runs, so
  // errors logged during decoding are recorded. A failed attach leaves its code in ret and skips
  // decoding.
  explicit Demuxed(const std::string& name) : file(ReadFile(name)) {
    FrStream stream;
    ret = stream.attach(&file[0], static_cast<int>(file.size()));
    if (ret == 0) ret = context.decode(&stream, this);
  }
  int handle_message(FrTsMessage* message) override {
    stream_ids[message->channel->pid].insert(message->stream_id);
    // Keeps a detached copy that the map owns, so the collected messages do not depend on the one
    // passed in after the call returns.
    messages[message->channel->pid].emplace_back(message->detach_copy());
    return 0;
  }
  // Joins payloads in arrival order, which removes the message boundaries and leaves the bare
  // elementary stream. A PID without messages gives an empty string.
  std::string Joined(int pid) {
    std::string out;
    for (auto& m : messages[pid]) out += Bytes(m.get());
    return out;
  }
  int PacketsOn(int pid) const {
    int count = 0;
    for (size_t at = 0; at + 2 < file.size(); at += 188) {
      // The second byte is cast because char may be signed: 0xFF would otherwise widen to -1 and
      // set the high bits too. Bytes 0x1F 0xFF give 0x1FFF. The comparison adds 1 or 0 to the
      // count.
      count += ((file[at + 1] & 0x1F) << 8 | static_cast<uint8_t>(file[at + 2])) == pid;
    }
    return count;
  }

  std::string file;
  FrLogRecorder log;
  FrTsContext context;
  int ret = -1;
  std::map<int, std::vector<std::unique_ptr<FrTsMessage>>> messages;
  std::map<int, std::set<int>> stream_ids;
};

TEST(TsMedia, FfmpegStreamsReadIntoWhatFfmpegExtracts) {
  ASSERT_FALSE(MediaDir().empty()) << "run through with_ffmpeg_media.sh --recipe ts";
  struct Case {
    const char* name;
    const char* audio;
    int audio_type;
  } cases[] = {{"av", "av.aac", FrTsStreamAudioAAC},
               {"cbr", "cbr.aac", FrTsStreamAudioAAC},
               {"mp3", "mp3.mp3", FrTsStreamAudioMp3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Demuxed ts(std::string(c.name) + ".ts");
    ASSERT_EQ(ts.ret, 0);
    const std::string video = ReadFile(std::string(c.name) + ".h264");
    const std::string audio = ReadFile(c.audio);
    // Minimum sizes, so that two empty streams cannot pass as equal.
    ASSERT_GT(video.size(), 10000u);
    ASSERT_GT(audio.size(), 5000u);
    EXPECT_EQ(ts.Joined(kVideoPid), video);
    EXPECT_EQ(ts.Joined(kAudioPid), audio);
    EXPECT_EQ(ts.messages[kVideoPid].size(), 50u);
    // Every video message was complete with its last byte: nothing waits for a next start.
    EXPECT_EQ(ts.context.channel_of(kVideoPid)->message, nullptr);
    EXPECT_EQ(ts.context.channel_of(kVideoPid)->stream_type, FrTsStreamVideoH264);
    EXPECT_EQ(ts.context.channel_of(kAudioPid)->stream_type, c.audio_type);
    // Comparing the whole set also shows that no other stream id turned up on the PID.
    EXPECT_EQ(ts.stream_ids[kVideoPid], std::set<int>{0xE0});
    EXPECT_EQ(ts.stream_ids[kAudioPid], std::set<int>{0xC0});
    EXPECT_FALSE(ts.context.is_audio_only());
    EXPECT_TRUE(ts.log.Texts("error").empty());
  }
  // The constant rate fills the gaps with null packets, which belong to no channel.
  EXPECT_GT(Demuxed("cbr.ts").PacketsOn(0x1FFF), 100);
}

TEST(TsMedia, WithoutVideoLengthsTheLastFrameWaitsForAStartThatNeverComes) {
  Demuxed ts("omit.ts");
  ASSERT_EQ(ts.ret, 0);
  const std::string video = ReadFile("omit.h264");
  EXPECT_EQ(ts.Joined(kAudioPid), ReadFile("omit.aac"));
  // Each frame goes out when the next one starts; the last one stays in its channel.
  ASSERT_EQ(ts.messages[kVideoPid].size(), 49u);
  FrTsMessage* held = ts.context.channel_of(kVideoPid)->message;
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->PES_packet_length, 0);
  // The emitted frames plus the held one make up the full stream, so waiting costs no bytes. The
  // held message is just read here and stays with its channel.
  EXPECT_EQ(ts.Joined(kVideoPid) + Bytes(held), video);
  for (auto& m : ts.messages[kVideoPid]) EXPECT_EQ(m->PES_packet_length, 0);
}

TEST(TsMedia, HevcIsDroppedAndLeavesAnAudioOnlyProgram) {
  Demuxed ts("hevc.ts");
  ASSERT_EQ(ts.ret, 0);
  EXPECT_EQ(ts.Joined(kAudioPid), ReadFile("hevc.aac"));
  // The dropped stream gets no channel at all, which is why is_audio_only can hold although the
  // program names a video PID.
  EXPECT_EQ(ts.context.channel_of(kVideoPid), nullptr);
  EXPECT_TRUE(ts.messages[kVideoPid].empty());
  EXPECT_TRUE(ts.context.is_audio_only());
  EXPECT_FALSE(ts.log.Texts("warn").empty());
  // The number of warnings is left open, but each one must have this text.
  for (const std::string& w : ts.log.Texts("warn")) EXPECT_EQ(w, "ts: drop pid=0x100, stream=0x24");
}

std::vector<fixtures::FlvTag> Tags(const std::string& name) {
  std::vector<fixtures::FlvTag> tags = fixtures::ReadFlvTags(MediaDir() + "/" + name);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_GT(tags.size(), 100u) << name;
  return tags;
}

// Writes the FLV tags in file order, then scans the finished file for clock references and leaves
// the comparison of frames and times to the wrapper.
TEST(TsMedia, FlvTagsBecomeATransportStreamThatFfmpegReadsAsTheSource) {
  struct Case {
    const char* name;
    int video_tags;  // the sequence header, the frames and the end of the sequence
  } cases[] = {{"av", 52}, {"mp3", 52}, {"long", 252}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = std::string(c.name) + "_out.ts";
    FrFileWriter writer;
    ASSERT_EQ(writer.open_truncate(MediaDir() + "/" + out), 0);
    FrTsEncoder encoder;
    ASSERT_EQ(encoder.attach_writer(&writer), 0);
    int audio = 0, video = 0;
    std::set<int64_t> key_frames;
    for (fixtures::FlvTag& tag : Tags(std::string(c.name) + ".flv")) {
      const int size = static_cast<int>(tag.body.size());
      if (tag.type == kFlvAudio) {
        ASSERT_EQ(encoder.write_audio_tag(tag.timestamp, tag.body.data(), size), 0) << "audio " << audio;
        audio++;
      } else if (tag.type == kFlvVideo) {
        // 0x17 0x01 is a key frame with coded pictures; the sequence header also starts with 0x17
        // but has packet type 0, so it is not counted. Tag times are milliseconds and PCR times
        // here 90 kHz ticks: 1000 ms becomes 90000.
        if (tag.body.substr(0, 2) == "\x17\x01") key_frames.insert(tag.timestamp * 90LL);
        ASSERT_EQ(encoder.write_video_tag(tag.timestamp, tag.body.data(), size), 0) << "video " << video;
        video++;
      }
    }
    EXPECT_EQ(video, c.video_tags);
    EXPECT_GT(audio, 50);
    // Null caches mean that no message is still waiting, so the file holds everything the tags
    // produced.
    EXPECT_EQ(encoder.cache->audio_msg, nullptr);
    EXPECT_EQ(encoder.cache->video_msg, nullptr);
    // Closed before the file is read back, so that no written bytes are still buffered.
    writer.close();

    // A clock reference at least every 100 ms of the stream, on the video PID that the PMT names
    // for it, and one with every key frame, at its time.
    std::set<int64_t> with_pcr;
    // A negative value stands for "no reference yet": the first one passes the order check and
    // skips the distance check.
    int64_t last = -1;
    const std::string ts = ReadFile(out);
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
      const int64_t pcr = tstest::PcrOf(ts.substr(at, 188));
      if (pcr < 0) continue;
      EXPECT_EQ((ts[at + 1] & 0x1F) << 8 | static_cast<uint8_t>(ts[at + 2]), kVideoPid);
      EXPECT_GE(pcr, last);
      if (last >= 0) {
        // 9000 ticks at 90 kHz are 100 ms.
        EXPECT_LE(pcr - last, 9000) << "after " << last;
      }
      last = pcr;
      with_pcr.insert(pcr);
    }
    // Leaving out the header and end tags, the last frame has index video_tags - 3. At 40 ms, or
    // 3600 ticks, per frame, 52 tags give 49 * 3600 = 176400, so the references must reach the
    // last frame.
    EXPECT_GE(last, (c.video_tags - 3) * 3600LL);
    for (int64_t key : key_frames) EXPECT_EQ(with_pcr.count(key), 1u) << "key frame at " << key;
    for (const char* stream : {"v", "a"}) {
      AskForCheck(std::string("frames ") + out + " " + stream + " " + c.name + ".flv");
      AskForCheck(std::string("times ") + out + " " + stream + " " + c.name + ".flv");
    }
  }
}

TEST(TsMedia, AacTagsBecomeFfmpegsAdtsButForTheBufferFullness) {
  FrFileWriter writer;
  ASSERT_EQ(writer.open_truncate(MediaDir() + "/av_out.aac"), 0);
  FrAacEncoder encoder;
  ASSERT_EQ(encoder.attach_writer(&writer), 0);
  for (fixtures::FlvTag& tag : Tags("av.flv")) {
    if (tag.type == kFlvAudio) {
      ASSERT_EQ(encoder.write_audio_tag(tag.timestamp, tag.body.data(), static_cast<int>(tag.body.size())), 0);
    }
  }
  writer.close();

  std::string ours = ReadFile("av_out.aac");
  const std::string ffmpeg = ReadFile("av_ref.aac");
  // Equal sizes are required before the loop, which uses one offset for both files.
  ASSERT_EQ(ours.size(), ffmpeg.size());
  int frames = 0;
  // Walks from header to header by the length in each, and needs 7 bytes left to read one.
  for (size_t at = 0; at + 7 <= ours.size(); frames++) {
    const auto* h = reinterpret_cast<const unsigned char*>(&ours[at]);
    // Byte 5 holds the top five bits of the 11-bit buffer fullness: 0x03F here, 0x7FF there.
    EXPECT_EQ(h[5] & 0x1F, 0);
    EXPECT_EQ(static_cast<unsigned char>(ffmpeg[at + 5]) & 0x1F, 0x1F);
    // Raises the differing bits to ffmpeg's value so that the files can be compared whole after
    // the loop. The length bits in the top of the same byte stay as they are, so reading h[5]
    // afterwards is still right.
    ours[at + 5] = static_cast<char>(h[5] | 0x1F);
    // The 13-bit length covers header and data: two bits of byte 3, byte 4, and the top three of
    // byte 5. Bytes 0x80 0x0D 0x60 give 0 + 104 + 3 = 107, a frame of 100 bytes behind its header.
    const size_t length = (h[3] & 3u) << 11 | h[4] << 3 | h[5] >> 5;
    // A length of 0 would keep the loop at the same offset forever.
    ASSERT_GE(length, 7u);
    at += length;
  }
  EXPECT_GT(frames, 80);
  EXPECT_EQ(ours, ffmpeg);
  AskForCheck("frames av_out.aac a av_ref.aac");
}

TEST(TsMedia, Mp3TagsBecomeFfmpegsMp3BehindAnEmptyTag) {
  FrFileWriter writer;
  ASSERT_EQ(writer.open_truncate(MediaDir() + "/mp3_out.mp3"), 0);
  FrMp3Encoder encoder;
  ASSERT_EQ(encoder.attach_writer(&writer), 0);
  // The tag comes from this call, so it has to be made before the first audio tag.
  ASSERT_EQ(encoder.write_file_header(), 0);
  for (fixtures::FlvTag& tag : Tags("mp3.flv")) {
    if (tag.type == kFlvAudio) {
      ASSERT_EQ(encoder.write_audio_tag(tag.timestamp, tag.body.data(), static_cast<int>(tag.body.size())), 0);
    }
  }
  writer.close();

  const std::string ours = ReadFile("mp3_out.mp3");
  const std::string ffmpeg = ReadFile("mp3_ref.mp3");
  ASSERT_GT(ffmpeg.size(), 10000u);
  // The 20 extra bytes are the 10-byte ID3 header and the 10 zero bytes it announces.
  ASSERT_EQ(ours.size(), ffmpeg.size() + 20);
  // The explicit length is needed because the literal contains zero bytes. Its last byte, 0x0a, is
  // the tag size of 10, which does not include the header itself.
  EXPECT_EQ(ours.substr(0, 10), std::string("ID3\x03\0\0\0\0\0\x0a", 10));
  EXPECT_EQ(ours.substr(10, 10), std::string(10, '\0'));
  EXPECT_EQ(ours.substr(20), ffmpeg);
  AskForCheck("frames mp3_out.mp3 a mp3_ref.mp3");
}

}  // namespace
