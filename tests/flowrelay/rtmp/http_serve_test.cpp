// The router and the file server answering curl over loopback: a real client's requests and its
// reading of the replies.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "flowrelay/media/error.h"
#include "flowrelay/rtmp/http_file_server.h"
#include "flowrelay/rtmp/http_file_tree.h"
#include "flowrelay/rtmp/http_loopback_server.h"
#include "flowrelay/rtmp/http_router.h"
#include "peers/curl_client.h"

namespace {

using http_test::FileTree;
using http_test::Pattern;

// One reply as curl printed it with -i: the last one when it followed redirects.
struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Compares names without regard to case, as HTTP header names require, and returns the first
  // match. An absent header gives "", the same as an empty one, so only a check against a
  // non-empty value proves that the header was sent.
  std::string Header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < name.size(); ++i) {
        same = same && std::tolower(static_cast<unsigned char>(h.first[i])) ==
                           std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return h.second;
    }
    return "";
  }
};

// Takes curl's output apart from the front. Every complete head starts a fresh Reply, so after -L
// the 302 gives way to the 200 behind it, and what remains once the text no longer starts with
// "HTTP/" is the body. Output without a complete head leaves status at 0.
Reply Parse(std::string out) {
  Reply reply;
  while (out.compare(0, 5, "HTTP/") == 0) {
    size_t end = out.find("\r\n\r\n");
    if (end == std::string::npos) break;
    std::string head = out.substr(0, end);
    out.erase(0, end + 4);
    reply = Reply();
    size_t line_end = head.find("\r\n");
    // In "HTTP/1.1 302 Found" the first blank is at 8, so the three characters from 9 give 302.
    reply.status = std::stoi(head.substr(head.find(' ') + 1, 3));
    while (line_end != std::string::npos) {
      size_t next = head.find("\r\n", line_end + 2);
      // The head was cut before its closing CRLF, so its last header has no line end to find and
      // runs to the end of the head.
      std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      size_t colon = line.find(':');
      // "Location: /hls/" has its colon at 8 and its value from 10: the +2 steps over the colon
      // and the one blank after it.
      if (colon != std::string::npos) reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      line_end = next;
    }
  }
  reply.body = out;
  return reply;
}

class HttpServe : public testing::Test {
 protected:
  // The three roots www, hls and example lie side by side with secret.txt, so one ".." out of a
  // root would reach it. www/sub stays without an index.html because the 404 test depends on that.
  void SetUp() override {
    tree.File("secret.txt", "outside every root");
    tree.Dir("www");
    tree.File("www/index.html", "<html>www</html>");
    tree.Dir("www/sub");
    tree.File("www/a.flv", Pattern(300));
    tree.File("www/a.mp4", Pattern(400));
    tree.File("www/a.JPG", "jpg");
    tree.File("www/a.m3u8", "#EXTM3U\n");
    tree.File("www/big.bin", Pattern(10000));
    tree.Dir("hls");
    tree.File("hls/index.html", "<html>hls</html>");
    tree.Dir("hls/a");
    tree.File("hls/a/b.ts", "hls ts");
    tree.Dir("example");
    tree.File("example/x.ts", "example ts");

    // A catch-all, a path pattern and a host with a path. The pattern's path is not part of the
    // file name: "/hls/a/b.ts" reads a/b.ts under the hls root.
    ASSERT_EQ(mux.handle("/", new FrHttpFileServer(tree.Path("www"))), 0);
    ASSERT_EQ(mux.handle("/hls/", new FrHttpFileServer(tree.Path("hls"))), 0);
    ASSERT_EQ(mux.handle("example/live/", new FrHttpFileServer(tree.Path("example"))), 0);
    ASSERT_NE(server.Port(), 0);
  }

  // curl -i for target, with extra options before the URL.
  Reply Get(const std::string& target, std::vector<std::string> options = {}) {
    // Parse needs the head that -i prints; -sS drops the progress meter but keeps error messages,
    // and the time limit turns a hanging reply into a failure.
    std::vector<std::string> args = {"-sS", "-i", "--max-time", "10"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(server.Url(target));
    curl::Result run = curl::Run(args);
    // ASSERT_EQ would not compile here, since it returns without a value. Without -f curl exits
    // with 0 on a 400 or 404 as well, so those replies still reach the caller.
    EXPECT_EQ(run.status, 0) << target << ": " << run.err;
    return Parse(run.out);
  }

  // The order matters: server keeps the address of mux, and members are destroyed in reverse, so
  // server goes first.
  FileTree tree;
  FrHttpServeMux mux;
  http_test::LoopbackServer server{&mux};
};

TEST_F(HttpServe, WholeFilesWithTheirContentTypes) {
  struct Case {
    const char* target;
    const char* type;
    std::string body;
  };
  // "/" answers with the root's index.html. The upper-case JPG gets the same fallback type as the
  // .bin file.
  const Case cases[] = {
      {"/", "text/html", "<html>www</html>"},
      {"/index.html", "text/html", "<html>www</html>"},
      {"/a.flv", "video/x-flv", Pattern(300)},
      {"/a.JPG", "application/octet-stream", "jpg"},
      {"/a.m3u8", "application/vnd.apple.mpegurl", "#EXTM3U\n"},
      {"/big.bin", "application/octet-stream", Pattern(10000)},
  };
  for (const Case& c : cases) {
    Reply reply = Get(c.target);
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.Header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.body.size())) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

TEST_F(HttpServe, RangesAreServedAsWholeFiles) {
  for (const char* target : {"/a.mp4?range=100-200", "/a.mp4?bytes=100-", "/a.mp4?range=-50"}) {
    Reply reply = Get(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.Header("Content-Type"), "video/mp4") << target;
    EXPECT_EQ(reply.body, Pattern(400)) << target;
  }
  // A start offset in the query changes nothing: all 300 bytes come back, not the 200 from offset
  // 100.
  Reply flv = Get("/a.flv?start=100");
  EXPECT_EQ(flv.status, 200);
  EXPECT_EQ(flv.body, Pattern(300));
  // A Range header is not looked at either.
  Reply ranged = Get("/big.bin", {"-r", "0-9"});
  EXPECT_EQ(ranged.status, 200);
  EXPECT_EQ(ranged.body, Pattern(10000));
}

TEST_F(HttpServe, MissingFilesAndDirectoriesAre404) {
  // A directory is not listed: "/sub/" has no index.html to give, and "/sub" and "/hls/a" name
  // directories without the slash.
  for (const char* target : {"/none.ts", "/hls/none.ts", "/sub", "/sub/", "/hls/a"}) {
    Reply reply = Get(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(reply.body, "Not Found") << target;
  }
}

TEST_F(HttpServe, PatternsPickTheRoot) {
  EXPECT_EQ(Get("/hls/a/b.ts").body, "hls ts");
  EXPECT_EQ(Get("/hls/").body, "<html>hls</html>");
  Reply host = Get("/live/x.ts", {"-H", "Host: example"});
  EXPECT_EQ(host.status, 200);
  EXPECT_EQ(host.body, "example ts");
  // Another host has no /live/ of its own and falls to "/".
  EXPECT_EQ(Get("/live/x.ts", {"-H", "Host: other"}).status, 404);
}

TEST_F(HttpServe, DirectoryPatternsRedirectTheirBareName) {
  Reply bare = Get("/hls");
  EXPECT_EQ(bare.status, 302);
  EXPECT_EQ(bare.Header("Location"), "/hls/");
  EXPECT_EQ(bare.body, "Redirect to/hls/");

  // The query moves to the new location byte for byte; "%20" is neither decoded nor escaped again.
  Reply query = Get("/hls?token=a%20b&x=1");
  EXPECT_EQ(query.status, 302);
  EXPECT_EQ(query.Header("Location"), "/hls/?token=a%20b&x=1");

  Reply followed = Get("/hls", {"-L"});
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "<html>hls</html>");

  // A host pattern sends the client to its path, where that host's files are.
  Reply host = Get("/live", {"-H", "Host: example"});
  EXPECT_EQ(host.status, 302);
  EXPECT_EQ(host.Header("Location"), "/live/");
}

// curl folds "/../" away before sending unless --path-as-is is given, and the router would then
// never see the dots.
TEST_F(HttpServe, PathsOutOfTheRootAreRefused) {
  // The raw dots are the router's to refuse; encoded ones reach the file server decoded.
  Reply raw = Get("/../secret.txt", {"--path-as-is"});
  EXPECT_EQ(raw.status, 400);
  for (const char* target : {"/%2e%2e/secret.txt", "/%2E%2E%5Csecret.txt", "/sub/%2e%2e/%2e%2e/secret.txt",
                             "/hls/%2e%2e/secret.txt", "/a.flv%00.txt", "/CON"}) {
    Reply reply = Get(target);
    EXPECT_EQ(reply.status, 400) << target;
    EXPECT_EQ(reply.body, "Bad Request") << target;
  }
  std::vector<int> results = server.Results();
  // One raw request and six encoded ones make seven results; the count also shows that none of
  // them went missing.
  ASSERT_EQ(results.size(), 7u);
  for (int result : results) EXPECT_EQ(result, ERROR_HTTP_URL_NOT_CANONICAL);
}

}  // namespace
