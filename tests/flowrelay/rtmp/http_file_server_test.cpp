/*
 * Checks how the HTTP file server turns a request path into a file and a reply, by running fake
 * requests through a real router and reading back what a recording writer was told. The fixture
 * builds a small file tree for each test, and its helper mounts a server subclass that logs the
 * FLV and MP4 hooks into a string shared with the fixture. The tests then compare bodies, headers,
 * call order, result codes and log lines. Later cases cover paths that must be refused, files
 * replaced while being served, and sizes beyond 32 bits.
 */
#include "flowrelay/rtmp/http_file_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/path.h"
#include "flowrelay/rtmp/http_file_tree.h"
#include "flowrelay/rtmp/http_router.h"
#include "flowrelay/rtmp/http_test_support.h"

namespace {

using http_test::FakeMessage;
using http_test::FileTree;
using http_test::Pattern;
using http_test::RecordingWriter;

// Notes which hook a request reached and with what, then serves the whole file as the base does.
class HookedFileServer : public FrHttpFileServer {
 public:
  // Keeps a pointer to a string the caller owns, so that string must outlive the server; the
  // fixture's member does, since each router is local to one Serve call.
  explicit HookedFileServer(std::string root, std::string* hooks) : FrHttpFileServer(root), hooks_(hooks) {}

 protected:
  // Appends a token such as "flv 100;" before handing on to the base, so a test can tell "hook not
  // called" (empty string) from "called with this offset" while the body still comes from the real
  // code.
  int serve_flv_stream(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath, int offset) override {
    *hooks_ += "flv " + std::to_string(offset) + ";";
    return FrHttpFileServer::serve_flv_stream(w, r, fullpath, offset);
  }
  int serve_mp4_stream(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath, int start,
                       int end) override {
    *hooks_ += "mp4 " + std::to_string(start) + " " + std::to_string(end) + ";";
    return FrHttpFileServer::serve_mp4_stream(w, r, fullpath, start, end);
  }

 private:
  std::string* hooks_;
};

// Each test gets its own tree and an empty hook log. Tests that loop over several requests clear
// the log themselves, because hook calls append to it.
class HttpFileServer : public testing::Test {
 protected:
  // A folder must be made before the files in it, and File registers each one for removal when the
  // tree goes.
  void SetUp() override {
    tree.File("index.html", "<html>root</html>");
    tree.Dir("sub");
    tree.File("sub/index.html", "<html>sub</html>");
    tree.Dir("empty");
    // On a file system that ignores case this and "a.jpg" below are one file. Both hold "jpg", so
    // the tests see the same bytes either way.
    tree.File("a.JPG", "jpg");
    tree.File("a.jpeg", "jpeg");
    tree.File("a.jpg", "jpg");
    tree.File("a.ts", "ts");
    tree.File("a.m3u8", "#EXTM3U\n");
    tree.File("noext", "plain");
    tree.File("a.flv", Pattern(300));
    tree.File("a.fhv", Pattern(200));
    tree.File("a.mp4", Pattern(400));
    tree.File("big.bin", Pattern(10000));
    // "served" acts as a narrower root for the path tests, with secret.txt beside it as the file
    // that must stay out of reach.
    tree.Dir("served");
    tree.File("served/inside.txt", "inside");
    tree.File("secret.txt", "outside the root");
  }

  // Serves one request through a router that holds a file server under pattern.
  int Serve(const std::string& pattern, FakeMessage& r, RecordingWriter& w, const std::string& root = "") {
    FrHttpServeMux mux;
    // An empty root means the whole tree. The handler is created here and not deleted here: once
    // registered it belongs to the router, which lives only for this one request.
    EXPECT_EQ(mux.handle(pattern, new HookedFileServer(root.empty() ? tree.Root() : root, &hooks)), 0);
    return mux.serve_http(&w, &r);
  }
  // Shortcut for requests that must succeed: a nonzero result is reported with the path, and the
  // body is returned either way.
  std::string Body(const std::string& pattern, const std::string& path, const std::string& query = "") {
    FakeMessage r(path, query);
    RecordingWriter w;
    EXPECT_EQ(Serve(pattern, r, w), 0) << path;
    return w.body;
  }

  FileTree tree;
  std::string hooks;
};

TEST_F(HttpFileServer, WholeFileWithLengthTypeAndNoStatusOfItsOwn) {
  FakeMessage r("/a.ts");
  RecordingWriter w;
  ASSERT_EQ(Serve("/", r, w), 0);
  // The exact sequence matters: both headers are set before the first body byte, and no "status"
  // entry appears, so the 200 is left to the writer.
  const std::vector<std::string> expected = {"set Content-Length: 2", "set Content-Type: video/MP2T", "write 2", "finish"};
  EXPECT_EQ(w.calls, expected);
  EXPECT_EQ(w.body, "ts");
}

TEST_F(HttpFileServer, DirectoryPathsServeTheirIndex) {
  EXPECT_EQ(Body("/", "/"), "<html>root</html>");
  EXPECT_EQ(Body("/", "/sub/"), "<html>sub</html>");
  // The pattern is taken off before the root is put in front, so "/hls/sub/" reads sub/index.html
  // and the tree needs no hls folder.
  EXPECT_EQ(Body("/hls/", "/hls/"), "<html>root</html>");
  EXPECT_EQ(Body("/hls/", "/hls/sub/"), "<html>sub</html>");
  EXPECT_EQ(Body("/hls/", "/hls/a.ts"), "ts");
}

TEST_F(HttpFileServer, HostPatternMapsThePathBelowItsPathPart) {
  FrHttpServeMux mux;
  // Of "example/hls/" only "/hls/" is cut from the path. Cutting by the length of the whole
  // pattern would remove part of the file name, as the host never appears in the path.
  ASSERT_EQ(mux.handle("example/hls/", new FrHttpFileServer(tree.Root())), 0);
  FakeMessage r("/hls/sub/index.html", "", "example");
  RecordingWriter w;
  ASSERT_EQ(mux.serve_http(&w, &r), 0);
  EXPECT_EQ(w.body, "<html>sub</html>");
}

TEST_F(HttpFileServer, MissingFileIsA404) {
  FrLogRecorder log;
  FakeMessage r("/hls/none.ts");
  RecordingWriter w;
  // A missing file counts as a served request: the client gets a 404, while the result stays 0 and
  // the log a warning rather than an error.
  EXPECT_EQ(Serve("/hls/", r, w), 0);
  EXPECT_EQ(w.header()->get("Content-Type"), "text/plain; charset=utf-8");
  // The two entries before it are the Content-Type and Content-Length settings, which have to
  // precede the status.
  EXPECT_EQ(w.calls[2], "status 404");
  EXPECT_EQ(w.body, "Not Found");
  EXPECT_EQ(log.Texts("warn"),
            std::vector<std::string>{"http miss file=" + tree.Root() + "/none.ts, pattern=/hls/, upath=/hls/none.ts"});
}

TEST_F(HttpFileServer, AnythingButARegularFileIsA404) {
  // A directory asked for without its "/", and one without an index.
  for (const char* path : {"/sub", "/empty/", "/empty"}) {
    FakeMessage r(path);
    RecordingWriter w;
    EXPECT_EQ(Serve("/", r, w), 0) << path;
    EXPECT_EQ(w.body, "Not Found") << path;
    // 9 is the length of "Not Found", so the length describes the error text and not the thing
    // that was asked for.
    EXPECT_EQ(w.header()->content_length(), 9) << path;
  }
}

TEST_F(HttpFileServer, ContentTypeByExactExtension) {
  // Extensions are compared with case, so ".JPG" falls back to the general binary type though
  // ".jpg" is known. "/" gets its type from the index.html it resolves to, not from the request
  // path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a.JPG", "application/octet-stream"}, {"/a.jpeg", "image/jpeg"},
      {"/a.jpg", "image/jpeg"},               {"/a.m3u8", "application/vnd.apple.mpegurl"},
      {"/noext", "application/octet-stream"}, {"/a.flv", "video/x-flv"},
      {"/a.fhv", "application/octet-stream"}, {"/a.mp4", "video/mp4"},
      {"/", "text/html"},
  };
  for (const auto& c : cases) {
    FakeMessage r(c.first);
    RecordingWriter w;
    ASSERT_EQ(Serve("/", r, w), 0) << c.first;
    EXPECT_EQ(w.header()->content_type(), c.second) << c.first;
  }
  EXPECT_EQ(fr_http_content_type_of(".gif"), "image/gif");
  EXPECT_EQ(fr_http_content_type_of(".Ts"), "application/octet-stream");
  EXPECT_EQ(fr_http_content_type_of(""), "application/octet-stream");
}

TEST_F(HttpFileServer, FlvStartOffsetReachesTheHookOnlyWhenPositive) {
  // The value is read as a leading integer: " 7x" gives 7, "abc" gives 0, and 99999999999 is held
  // at the largest 32-bit value, 2147483647. Zero and negative results take the plain path without
  // the hook.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"start=0", ""}, {"start=abc", ""}, {"start=-5", ""}, {"start=100", "flv 100;"},
      {"start= 7x", "flv 7;"}, {"start=99999999999", "flv 2147483647;"}, {"other=1", ""},
  };
  for (const auto& c : cases) {
    hooks.clear();
    // The body is the whole file even with an offset, since the base hook does not seek; a
    // subclass has to add that.
    EXPECT_EQ(Body("/", "/a.flv", c.first), Pattern(300)) << c.first;
    EXPECT_EQ(hooks, c.second) << c.first;
  }
  hooks.clear();
  // ".fhv" has no content type of its own but still takes the FLV route.
  EXPECT_EQ(Body("/", "/a.fhv", "start=100"), Pattern(200));
  EXPECT_EQ(hooks, "flv 100;");
}

TEST_F(HttpFileServer, Mp4RangeReachesTheHookWhenValid) {
  // The text is split at its first "-". "-200" has an empty start, giving 0 to 200; "100-" has an
  // empty end, passed as -1; "-5-3" splits into an empty start and "5-3", giving 0 to 5. Without a
  // "-", or with the end before the start as in "100-50", the hook is skipped. An empty "range"
  // falls back to "bytes".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"range=100-50", ""},        {"range=-200", "mp4 0 200;"}, {"bytes=100-", "mp4 100 -1;"},
      {"range=100", ""},           {"range=10-20", "mp4 10 20;"}, {"range=-5-3", "mp4 0 5;"},
      {"range=&bytes=1-2", "mp4 1 2;"}, {"", ""},
  };
  for (const auto& c : cases) {
    hooks.clear();
    EXPECT_EQ(Body("/", "/a.mp4", c.first), Pattern(400)) << c.first;
    EXPECT_EQ(hooks, c.second) << c.first;
  }
}

TEST_F(HttpFileServer, CopiesThroughTheMessageBufferInPiecesOf4096) {
  FakeMessage r("/big.bin");
  RecordingWriter w;
  ASSERT_EQ(Serve("/", r, w), 0);
  // 10000 bytes make two full pieces and a rest: 4096 + 4096 + 1808.
  EXPECT_EQ(w.writes, (std::vector<int>{4096, 4096, 1808}));
  EXPECT_EQ(w.body, Pattern(10000));
  EXPECT_EQ(w.header()->content_length(), 10000);
}

TEST_F(HttpFileServer, WriteErrorsAreReturnedAndLoggedUnlessTheConnectionClosed) {
  // One recorder spans all three failures, so the final comparison also proves that the two socket
  // errors logged nothing.
  FrLogRecorder log;
  for (int failure : {ERROR_SOCKET_SEND, ERROR_SOCKET_TIMED_OUT, ERROR_FILE_WRITE}) {
    FakeMessage r("/big.bin");
    RecordingWriter w;
    w.write_result = failure;
    EXPECT_EQ(Serve("/", r, w), failure);
    // The copy stops at the first failed write: the remaining pieces are not tried and finish is
    // not called.
    EXPECT_EQ(w.writes.size(), 1u);
    EXPECT_EQ(w.calls.back(), "write 4096");
  }
  const std::string read_failed = "read file=" + tree.Root() + "/big.bin size=10000 failed, ret=1045";
  // The file write error is logged twice, first by the file server with the path and size, then by
  // the router that passes the result on.
  EXPECT_EQ(log.Texts("error"), (std::vector<std::string>{read_failed, "handler serve http failed. ret=1045"}));
}

TEST_F(HttpFileServer, FinishResultIsTheResult) {
  FakeMessage r("/a.ts");
  RecordingWriter w;
  // The body has gone out by then, yet a failure to finish still has to reach the caller.
  w.finish_result = ERROR_SOCKET_SEND;
  EXPECT_EQ(Serve("/", r, w), ERROR_SOCKET_SEND);
}

TEST_F(HttpFileServer, PathsThatLeaveTheRootOrNameADeviceAreRefused) {
  // The root is "served"; its parent holds secret.txt, which none of these may reach.
  const std::string root = tree.Path("served");
  // Proves that the target exists and can be reached through "..", so the refusals below cannot
  // come from a file that is merely missing.
  ASSERT_TRUE(fr_file_exists(root + "/../secret.txt"));
  // Covers both slash kinds, names of dots and trailing spaces that Windows trims, drive and
  // stream colons, and device names with any case or extension. The explicit length 14 keeps the
  // NUL inside the string; without it the path would end at "/inside.txt", a file that may be
  // served.
  const std::vector<std::string> refused = {
      "/../secret.txt",  "/a/../../secret.txt", "/..\\secret.txt", "/a\\..\\..\\secret.txt",
      "/.. /secret.txt", "/.../secret.txt",     "/..",             std::string("/inside.txt\0.x", 14),
      "/c:/secret.txt",  "/inside.txt::$DATA",  "/con",            "/CON.txt",
      "/lpt1",           "/com9.log",           "/nul ",           "/aux/x",
      "/Conin$",         "/..../secret.txt",
  };
  for (const std::string& path : refused) {
    FrLogRecorder log;
    FakeMessage r(path);
    r.set_url("/%2e%2e/");  // the router's own check sees an encoded URL
    RecordingWriter w;
    EXPECT_EQ(Serve("/", r, w, root), ERROR_HTTP_URL_NOT_CANONICAL) << path;
    EXPECT_EQ(w.body, "Bad Request") << path;
    // 11 is the length of "Bad Request".
    EXPECT_EQ(w.header()->get("Content-Length"), "11") << path;
    EXPECT_EQ(log.Texts("error").size(), 2u) << path;
  }
}

TEST_F(HttpFileServer, AHijackedPathIsCheckedWhereItNamesTheFile) {
  // A hijacker may hand the server a path outside its pattern: cut below "/a/", the harmless
  // segment "ab.." of this one leaves "../secret.txt" to name the file.
  class Hijacker : public IFrHttpMatchHijacker {
   public:
    explicit Hijacker(IFrHttpHandler* h) : h_(h) {}
    int hijack(IFrHttpMessage*, IFrHttpHandler** ph) override {
      *ph = h_;
      return 0;
    }

   private:
    IFrHttpHandler* h_;
  };
  FrHttpServeMux mux;
  FrHttpFileServer* server = new FrHttpFileServer(tree.Path("served"));
  // Registration gives the server the entry whose pattern it cuts by, even when a hijacker later
  // picks it for a path that this pattern does not match. "/a/" is three characters long, and
  // "/ab../secret.txt" without its first three is "../secret.txt".
  ASSERT_EQ(mux.handle("/a/", server), 0);
  Hijacker hijacker(server);
  mux.add_hijacker(&hijacker);
  FakeMessage r("/ab../secret.txt");
  r.set_url("/ab%2e%2e/secret.txt");
  RecordingWriter w;
  EXPECT_EQ(mux.serve_http(&w, &r), ERROR_HTTP_URL_NOT_CANONICAL);
  EXPECT_EQ(w.body, "Bad Request");
}

TEST_F(HttpFileServer, PathSafety) {
  // Names that come close to a refused one but must pass: dots joined to other characters, a
  // single "." segment, and words that merely begin like a device, such as "console" or "com10".
  for (const char* path : {"/a..b", "/..a", "/...a", "/.hidden", "/console", "/com10", "/lpt", "/a/./b",
                                  "/", "", "/con-fig.txt", "/nul_file"}) {
    EXPECT_TRUE(fr_http_path_is_safe(path)) << path;
  }
  // A device name counts up to its first dot with trailing spaces dropped, so "COM1 .txt" is still
  // COM1. Windows also reserves COM and LPT with a superscript digit, tried here as a single byte
  // and as UTF-8.
  for (const char* path : {"..", "/a/..", "\\..", "/. ./x", "/prn.x.y", "/COM1 .txt", "/com\xB9", "/LPT\xC2\xB3.log"}) {
    EXPECT_FALSE(fr_http_path_is_safe(path)) << path;
  }
}

// Packagers publish a playlist by renaming a new file over the old one. A reply carries the file
// as it was opened, whole, with that file's length, whatever lands on the name meanwhile. (Windows
// cannot replace a file that is open, so there the renames only land between requests.)
TEST_F(HttpFileServer, AFileRenamedOverTheServedOneIsSentWholeAsOpened) {
  // The versions differ in both length and content, so a mixed body equals neither, and a length
  // taken from the other version shows up against the body size.
  const std::string versions[2] = {Pattern(3000), std::string(9000, 'x')};
  tree.File("live.m3u8", versions[0]);
  // Created through the tree so that the name is registered for removal, although the thread below
  // rewrites it directly.
  tree.File("next.m3u8", versions[1]);

  std::atomic<bool> stop(false);
  std::atomic<int> renames(0);
  std::thread renamer([&] {
    // Starts at 1 because live.m3u8 already holds version 0; the versions then alternate.
    for (int i = 1; !stop && i < 10000000; i++) {
      {
        // The inner block closes the stream before the rename, so the file that gets published is
        // complete and no longer open.
        std::ofstream out(tree.Path("next.m3u8"), std::ios::binary);
        out << versions[i % 2];
      }
      if (std::rename(tree.Path("next.m3u8").c_str(), tree.Path("live.m3u8").c_str()) == 0) renames++;
    }
  });

  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/", new FrHttpFileServer(tree.Root())), 0);
  int requests = 0;
  int bad = 0;
  std::string first_bad;
  // Whichever comes first ends the loop, 10000 requests or 20 seconds, so a slow machine does not
  // hang the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (; requests < 10000 && std::chrono::steady_clock::now() < deadline; requests++) {
    FakeMessage r("/live.m3u8");
    RecordingWriter w;
    const int ret = mux.serve_http(&w, &r);
    const bool whole = w.body == versions[0] || w.body == versions[1];
    if (ret == 0 && whole && w.header()->content_length() == static_cast<int64_t>(w.body.size())) continue;
    // Only the first bad reply is described; the rest are counted, which keeps the failure message
    // short.
    if (bad++ == 0) {
      first_bad = "result " + std::to_string(ret) + ", length " + std::to_string(w.header()->content_length()) +
                  ", body of " + std::to_string(w.body.size()) + (whole ? " whole" : " mixed");
    }
  }
  // Must precede the join, or the join would wait for the renamer to use up its own loop limit.
  stop = true;
  renamer.join();
  EXPECT_EQ(bad, 0) << "of " << requests << " requests, " << renames << " renames; first: " << first_bad;
  // Guards against a pass that proves little because hardly any requests were made.
  EXPECT_GT(requests, 1000);
}

TEST_F(HttpFileServer, FilesOf2GiBAndMoreAreSentWhole) {
  // 2147483648 + 5 = 2147483653, just past what a signed 32-bit size can hold.
  const int64_t size = (int64_t{1} << 31) + 5;
  tree.SparseFile("huge.bin", size, "tail!");

  // Counts the body without keeping it; only its last bytes are kept.
  class CountingWriter : public RecordingWriter {
   public:
    // Replaces the recording write, so over 2 GiB of body is neither stored nor listed. Piece
    // sizes are checked here instead, because a size that wrapped would be zero, negative or too
    // large.
    int write(char* data, int size) override {
      if (size <= 0 || size > 4096) ++bad_sizes;
      total += size;
      tail = (tail + std::string(data, static_cast<size_t>(size)));
      // Trimming after the append keeps the last five bytes right even when they are spread over
      // two pieces.
      if (tail.size() > 5) tail.erase(0, tail.size() - 5);
      return 0;
    }
    int64_t total = 0;
    int bad_sizes = 0;
    std::string tail;
  };

  FakeMessage r("/huge.bin");
  CountingWriter w;
  ASSERT_EQ(Serve("/", r, w), 0);
  EXPECT_EQ(w.header()->get("Content-Length"), "2147483653");
  EXPECT_EQ(w.total, size);
  EXPECT_EQ(w.bad_sizes, 0);
  EXPECT_EQ(w.tail, "tail!");
  EXPECT_EQ(w.calls.back(), "finish");
}

}  // namespace
