// Every file writer against a real short write: a file-size limit lets the write that reaches it
// put out what fits, as a full disk does, and fails the next one. Linux only: the limit and the
// child process that carries it have no Windows counterpart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "flowrelay/media/audio_file_writer.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/file.h"
#include "flowrelay/media/flv.h"
#include "flowrelay/media/ts_muxer.h"
#include "fixtures/scratch_file.h"

namespace {

using Calls = std::function<std::vector<int>(const std::string& path)>;

// Runs the calls in a child process whose files cannot grow past limit bytes, so that the limit
// leaves this process alone; answers what the calls returned, in order.
std::vector<int> UnderFileSizeLimit(off_t limit, const std::string& path, const Calls& calls) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
    const std::vector<int> results = calls(path);
    const ssize_t size = static_cast<ssize_t>(results.size() * sizeof(int));
    _exit(::write(fds[1], results.data(), static_cast<size_t>(size)) == size ? 0 : 3);
  }
  ::close(fds[1]);
  std::vector<int> results;
  int result = 0;
  while (::read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result)) results.push_back(result);
  ::close(fds[0]);
  int status = -1;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return results;
}

off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string Body(const std::string& head, size_t size) {
  std::string body = head;
  for (size_t i = 0; i < size; i++) body.push_back(static_cast<char>(i * 7 + 3));
  return body;
}

template <class Encoder>
int Tag(Encoder& encoder, std::string body, int64_t ms = 0) {
  return encoder.write_audio_tag(ms, &body[0], static_cast<int>(body.size()));
}

const std::string kAacConfig("\xAF\x00\x12\x10", 4);

TEST(ShortWrite, EveryWriterReportsTheWriteThatCouldNotGoOutWhole) {
  struct Case {
    const char* what;
    off_t limit;
    Calls calls;
    std::vector<int> results;
  } cases[] = {
      {"file writer", 500,
       [](const std::string& path) {
         FrFileWriter w;
         const std::string bytes = Body("", 1007);
         int64_t written = -1;
         return std::vector<int>{w.open_truncate(path), w.write_bytes(bytes.data(), 1007, &written),
                                 static_cast<int>(written)};
       },
       {0, ERROR_FILE_WRITE, -1}},
      {"gather write", 500,
       [](const std::string& path) {
         FrFileWriter w;
         std::string a = Body("", 300), b = Body("", 400);
         iovec iov[2] = {{&a[0], a.size()}, {&b[0], b.size()}};
         int64_t written = -1;
         return std::vector<int>{w.open_truncate(path), w.write_iovecs(iov, 2, &written), static_cast<int>(written)};
       },
       {0, ERROR_FILE_WRITE, -1}},
      // 13 header bytes and a tag of 19.
      {"flv header and tag", 30,
       [](const std::string& path) {
         FrFileWriter w;
         FrFlvEncoder flv;
         char four[] = "abcd";
         return std::vector<int>{w.open_truncate(path), flv.attach_writer(&w), flv.write_default_file_header(),
                                 flv.write_audio_tag(0, four, 4)};
       },
       {0, 0, 0, ERROR_FILE_WRITE}},
      // PAT, PMT and the first of the frame's two packets fit, 138 bytes of the second.
      {"ts message", 3 * 188 + 138,
       [](const std::string& path) {
         FrFileWriter w;
         FrTsEncoder ts;
         return std::vector<int>{w.open_truncate(path), ts.attach_writer(&w), Tag(ts, kAacConfig),
                                 Tag(ts, Body("\xAF\x01", 200))};
       },
       {0, 0, 0, ERROR_FILE_WRITE}},
      // A frame of 1007 bytes with its ADTS header.
      {"aac frame", 500,
       [](const std::string& path) {
         FrFileWriter w;
         FrAacEncoder aac;
         return std::vector<int>{w.open_truncate(path), aac.attach_writer(&w), Tag(aac, kAacConfig),
                                 Tag(aac, Body("\xAF\x01", 1000))};
       },
       {0, 0, 0, ERROR_FILE_WRITE}},
      {"mp3 frame", 500,
       [](const std::string& path) {
         FrFileWriter w;
         FrMp3Encoder mp3;
         return std::vector<int>{w.open_truncate(path), mp3.attach_writer(&w), mp3.write_file_header(),
                                 Tag(mp3, Body("\x2F", 1000))};
       },
       {0, 0, 0, ERROR_FILE_WRITE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string suffix = std::string(".") + c.what;
    for (char& ch : suffix) ch = ch == ' ' ? '_' : ch;
    fixtures::ScratchFile path{"", suffix};
    EXPECT_EQ(UnderFileSizeLimit(c.limit, path.Path(), c.calls), c.results);
    // The bytes that fit went out: the failing call met a real short write.
    EXPECT_EQ(FileSize(path.Path()), c.limit);
  }
}

}  // namespace
