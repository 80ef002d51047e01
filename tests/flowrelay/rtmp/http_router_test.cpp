/*
 * Tests how the router picks a handler for a request and what it does with the result. Small
 * handlers write their own name, so the reply body tells which one was chosen. Hijacker stubs
 * count their calls and can replace the choice or fail. The cases go from registration through
 * redirects, matching and host patterns to hijackers and error logging. Accepted handlers are
 * created with new and become the router's, while refused ones stay on the stack.
 */
#include "flowrelay/rtmp/http_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/rtmp/http_test_support.h"

namespace {

using http_test::FakeMessage;
using http_test::RecordingWriter;

// Serves by writing its own name, or fails with a given number.
class NamedHandler : public IFrHttpHandler {
 public:
  explicit NamedHandler(std::string name, int result = 0) : name_(name), result_(result) {}
  // The name is written even when a failure is set, so a failing handler has already begun its
  // reply when the router sees the result.
  int serve_http(IFrHttpResponseWriter* w, IFrHttpMessage*) override {
    w->write(const_cast<char*>(name_.data()), static_cast<int>(name_.size()));
    return result_;
  }

 private:
  std::string name_;
  int result_;
};

// With its defaults it only counts, leaving the router's own choice in place and the lookup
// successful.
class Hijacker : public IFrHttpMatchHijacker {
 public:
  int hijack(IFrHttpMessage*, IFrHttpHandler** ph) override {
    ++calls;
    // *ph already holds the handler found so far, so leaving it alone means "no change".
    if (replacement != nullptr) *ph = replacement;
    return result;
  }
  int calls = 0;
  int result = 0;
  IFrHttpHandler* replacement = nullptr;
};

// What serving one request through the router gives: its result and the reply.
struct Served {
  int result;
  RecordingWriter w;
};

// Fills a struct of the caller's, so result and writer can be examined together after the request.
void Serve(FrHttpServeMux& mux, FakeMessage& r, Served& out) { out.result = mux.serve_http(&out.w, &r); }

// For requests that must succeed. The returned body is the name of the handler chosen, or "Not
// Found" when no pattern matched.
std::string ServedBy(FrHttpServeMux& mux, const std::string& path, const std::string& host = "localhost") {
  FakeMessage r(path, "", host);
  Served s;
  Serve(mux, r, s);
  EXPECT_EQ(s.result, 0) << path;
  return s.w.body;
}

TEST(HttpRouter, RefusesAnEmptyPatternAndLeavesTheHandlerWithTheCaller) {
  FrLogRecorder log;
  FrHttpServeMux mux;
  // On the stack on purpose: a router that kept or deleted a refused handler would corrupt memory
  // here. The null entry shows that it was not linked either.
  NamedHandler h("kept");
  EXPECT_EQ(mux.handle("", &h), ERROR_HTTP_EMPTY_PATTERN);
  EXPECT_EQ(h.entry, nullptr);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"http: empty pattern. ret=4000"});
  EXPECT_EQ(ServedBy(mux, "/"), "Not Found");
}

TEST(HttpRouter, RefusesASecondExplicitRegistration) {
  FrLogRecorder log;
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/live/", new NamedHandler("first")), 0);
  NamedHandler second("second");
  EXPECT_EQ(mux.handle("/live/", &second), ERROR_HTTP_DUPLICATE_PATTERN);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"http: multiple registrations for /live/. ret=4001"});
  // The refused registration leaves the first handler in place and working.
  EXPECT_EQ(ServedBy(mux, "/live/a.flv"), "first");
}

TEST(HttpRouter, RegisteredHandlerPointsBackAtItsEntry) {
  FrHttpServeMux mux;
  NamedHandler* h = new NamedHandler("h");
  ASSERT_EQ(mux.handle("/hls/", h), 0);
  ASSERT_NE(h->entry, nullptr);
  EXPECT_EQ(h->entry->pattern, "/hls/");
  // Handler and entry point at each other. The file server needs this link to know which pattern
  // to cut from a path.
  EXPECT_EQ(h->entry->handler, h);
  EXPECT_TRUE(h->entry->is_explicit);
  EXPECT_TRUE(h->entry->enabled);
}

TEST(HttpRouter, ImplicitRedirectToTheDirectoryPattern) {
  FrHttpServeMux mux;
  // Registering "/live/" also adds an entry for "/live", which redirects to the folder form. That
  // entry is not explicit, so a later registration can replace it.
  ASSERT_EQ(mux.handle("/live/", new NamedHandler("live")), 0);
  for (const std::string& query : {std::string(), std::string("token=a&x=1")}) {
    FakeMessage r("/live", query);
    Served s;
    Serve(mux, r, s);
    EXPECT_EQ(s.result, 0);
    // The query must survive the redirect, and the "?" appears only when there is one; otherwise a
    // token would be lost on the way.
    std::string location = query.empty() ? "/live/" : "/live/?" + query;
    // The text has no space after "to", and the expected length is counted from it.
    std::string body = "Redirect to" + location;
    const std::vector<std::string> expected = {"set Content-Type: text/plain; charset=utf-8",
                                               "set Content-Length: " + std::to_string(body.size()),
                                               "set Location: " + location, "status 302",
                                               "write " + std::to_string(body.size()), "finish"};
    EXPECT_EQ(s.w.calls, expected);
    EXPECT_EQ(s.w.body, body);
  }
}

TEST(HttpRouter, RedirectQueryCannotForgeHeaderLines) {
  FrLogRecorder log;
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/live/", new NamedHandler("live")), 0);
  FakeMessage r("/live", "a=1\r\nSet-Cookie: session=stolen");
  Served s;
  Serve(mux, r, s);
  std::stringstream head;
  s.w.header()->write(head);
  // The Location line is gone because its value holds a line break, while the length still counts
  // the whole text: 11 for "Redirect to", 7 for "/live/?" and 31 for the query make 49. In the
  // body the line break does no harm.
  EXPECT_EQ(head.str(), "Content-Length: 49\r\nContent-Type: text/plain; charset=utf-8\r\n");
  EXPECT_EQ(log.Texts("warn").size(), 1u);
}

TEST(HttpRouter, ExplicitRegistrationReplacesTheImplicitRedirect) {
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/live/", new NamedHandler("dir")), 0);
  // Succeeds where a second explicit registration would be refused, because "/live" so far holds
  // only the automatic redirect.
  ASSERT_EQ(mux.handle("/live", new NamedHandler("file")), 0);
  EXPECT_EQ(ServedBy(mux, "/live"), "file");
  EXPECT_EQ(ServedBy(mux, "/live/a"), "dir");
}

TEST(HttpRouter, DirectoryPatternKeepsAnEarlierExplicitRegistration) {
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/tree", new NamedHandler("file")), 0);
  // The reverse order: the automatic redirect for "/tree" must not push out a handler that was
  // registered explicitly.
  ASSERT_EQ(mux.handle("/tree/", new NamedHandler("dir")), 0);
  EXPECT_EQ(ServedBy(mux, "/tree"), "file");
  EXPECT_EQ(ServedBy(mux, "/tree/x"), "dir");
}

TEST(HttpRouter, LongestPatternWins) {
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/", new NamedHandler("root")), 0);
  ASSERT_EQ(mux.handle("/live/", new NamedHandler("live")), 0);
  ASSERT_EQ(mux.handle("/live/a/", new NamedHandler("live-a")), 0);
  // "/live/a.flv" starts with "/live/" but not with "/live/a/", so the middle pattern wins. The
  // final slash is what separates the two.
  EXPECT_EQ(ServedBy(mux, "/live/a.flv"), "live");
  EXPECT_EQ(ServedBy(mux, "/live/a/b.ts"), "live-a");
  EXPECT_EQ(ServedBy(mux, "/other"), "root");
  EXPECT_EQ(ServedBy(mux, "/"), "root");
}

TEST(HttpRouter, PathMatch) {
  FrHttpServeMux mux;
  // A pattern ending in "/" matches by prefix; any other must equal the path, and an empty one
  // matches nothing. "/livex/a" fails because the slash is part of the prefix.
  EXPECT_FALSE(mux.path_match("", ""));
  EXPECT_TRUE(mux.path_match("/live", "/live"));
  EXPECT_FALSE(mux.path_match("/live", "/live/a.flv"));
  EXPECT_TRUE(mux.path_match("/live/", "/live/"));
  EXPECT_TRUE(mux.path_match("/live/", "/live/a.flv"));
  EXPECT_FALSE(mux.path_match("/live/", "/live"));
  EXPECT_FALSE(mux.path_match("/live/", "/livex/a"));
}

TEST(HttpRouter, UnmatchedPathGetsTheNotFoundReply) {
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/live", new NamedHandler("live")), 0);
  FakeMessage r("/live/a.flv");
  Served s;
  Serve(mux, r, s);
  // An unmatched path is not an error for the router: the reply is a 404 and the result 0. As no
  // "finish" is recorded, the caller has to end the response.
  EXPECT_EQ(s.result, 0);
  const std::vector<std::string> expected = {"set Content-Type: text/plain; charset=utf-8", "set Content-Length: 9",
                                             "status 404", "write 9"};
  EXPECT_EQ(s.w.calls, expected);
  EXPECT_EQ(s.w.body, "Not Found");
  // can_serve is false although a handler exists, because the not-found handler does not count as
  // serving.
  EXPECT_FALSE(mux.can_serve(&r));

  FakeMessage live("/live");
  EXPECT_TRUE(mux.can_serve(&live));

  IFrHttpHandler* first = nullptr;
  IFrHttpHandler* again = nullptr;
  ASSERT_EQ(mux.find_handler(&r, &first), 0);
  ASSERT_EQ(mux.find_handler(&r, &again), 0);
  EXPECT_TRUE(first->is_not_found());
  // The same object comes back each time, so a lookup that finds nothing allocates nothing for the
  // caller to free.
  EXPECT_EQ(first, again);
}

TEST(HttpRouter, UrlWithDotDotIsRefusedBeforeMatching) {
  FrLogRecorder log;
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/", new NamedHandler("root")), 0);
  Hijacker hijacker;
  mux.add_hijacker(&hijacker);
  FakeMessage r("/a/b");
  // The check looks for ".." anywhere in the raw URL, so even the harmless segment "..x" is
  // refused. The path is set apart to show that the URL decides.
  r.set_url("/a/..x/b");
  Served s;
  Serve(mux, r, s);
  EXPECT_EQ(s.result, ERROR_HTTP_URL_NOT_CANONICAL);
  // Nothing has been written, so the caller is free to send its own error reply. The hijacker was
  // not asked either, since the check comes first.
  EXPECT_TRUE(s.w.calls.empty());
  EXPECT_EQ(hijacker.calls, 0);
  const std::vector<std::string> expected = {"htt url not canonical, url=/a/..x/b. ret=4002",
                                             "find handler failed. ret=4002"};
  EXPECT_EQ(log.Texts("error"), expected);
  EXPECT_FALSE(mux.can_serve(&r));
}

TEST(HttpRouter, HostPatternMatchesThatHostOnly) {
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/live/", new NamedHandler("any")), 0);
  ASSERT_EQ(mux.handle("example/live/", new NamedHandler("example")), 0);
  // Both patterns fit this path; the one that names the host is preferred for that host, and
  // others get the general one.
  EXPECT_EQ(ServedBy(mux, "/live/x", "example"), "example");
  EXPECT_EQ(ServedBy(mux, "/live/x", "other"), "any");
}

TEST(HttpRouter, HostPatternRedirectsToItsPath) {
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("example/live/", new NamedHandler("example")), 0);
  FakeMessage r("/live", "a=1", "example");
  Served s;
  Serve(mux, r, s);
  EXPECT_EQ(s.result, 0);
  // The redirect leaves the host out. With it, "example/live/" would be read by the client as a
  // relative path.
  EXPECT_EQ(s.w.header()->get("Location"), "/live/?a=1");
  EXPECT_EQ(s.w.body, "Redirect to/live/?a=1");
}

TEST(HttpRouter, HijackersSeeEachRequestOnceInOrder) {
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/", new NamedHandler("root")), 0);
  Hijacker first;
  Hijacker second;
  NamedHandler replacement("hijacked");
  second.replacement = &replacement;
  mux.add_hijacker(&first);
  mux.add_hijacker(&second);
  // Adding the same hijacker again has no effect, which the count of 1 below proves. Removing one
  // that was never added is harmless too.
  mux.add_hijacker(&first);
  Hijacker stranger;
  mux.remove_hijacker(&stranger);

  // The first hijacker leaves "root" in place and the second replaces it, so the last change is
  // the one served.
  EXPECT_EQ(ServedBy(mux, "/a"), "hijacked");
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);

  mux.remove_hijacker(&second);
  EXPECT_EQ(ServedBy(mux, "/a"), "root");
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(second.calls, 1);
}

TEST(HttpRouter, HijackerFailureAbortsTheLookup) {
  FrLogRecorder log;
  FrHttpServeMux mux;
  Hijacker hijacker;
  hijacker.result = ERROR_UNKNOWN_REQUEST;
  mux.add_hijacker(&hijacker);
  FakeMessage r("/a");
  Served s;
  Serve(mux, r, s);
  // The hijacker's number is passed on unchanged, and no reply is written, not even a 404,
  // although no pattern is registered.
  EXPECT_EQ(s.result, ERROR_UNKNOWN_REQUEST);
  EXPECT_TRUE(s.w.calls.empty());
  const std::vector<std::string> expected = {"hijacker match failed. ret=2017", "find handler failed. ret=2017"};
  EXPECT_EQ(log.Texts("error"), expected);
}

TEST(HttpRouter, HandlerFailuresPassThroughClosedConnectionsQuietly) {
  FrLogRecorder log;
  FrHttpServeMux mux;
  ASSERT_EQ(mux.handle("/closed", new NamedHandler("c", ERROR_SOCKET_SEND)), 0);
  ASSERT_EQ(mux.handle("/broken", new NamedHandler("b", ERROR_FILE_READ)), 0);
  FakeMessage closed("/closed");
  FakeMessage broken("/broken");
  Served a;
  Served b;
  Serve(mux, closed, a);
  Serve(mux, broken, b);
  // Both results reach the caller. Only the file error is logged, because a client closing its
  // connection is routine and would flood the error log.
  EXPECT_EQ(a.result, ERROR_SOCKET_SEND);
  EXPECT_EQ(b.result, ERROR_FILE_READ);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"handler serve http failed. ret=1044"});
}

}  // namespace
