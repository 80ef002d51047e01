/*
 * Covers FrRequest, which holds what is known about one client's request, along with the client
 * type helpers. Most tests fill a request, apply one operation such as clone, update_from or
 * strip_names, and compare the fields afterwards. The args object gets the closest look because it
 * is held by pointer: a copy must have its own object, an update replaces or clears it, and an
 * update from the same request must leave it in place.
 */
#include "flowrelay/rtmp/request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "flowrelay/rtmp/amf0.h"

namespace {

// Gives the fields values that differ from their defaults, so a field forgotten by a copy shows
// up. args is not set and stays null; tests that need it add their own.
void Fill(FrRequest& r) {
  r.spare_text = "spare";
  r.tcUrl = "rtmp://10.0.0.5:1936/live?vhost=red";
  r.pageUrl = "http://page";
  r.swfUrl = "http://swf";
  r.objectEncoding = 3;
  r.schema = "rtmp";
  r.vhost = "red";
  r.host = "10.0.0.5";
  r.port = "1936";
  r.app = "live";
  r.param = "?vhost=red";
  r.stream = "cam1";
  r.duration = 12.5;
}

TEST(Request, StartsEmpty) {
  FrRequest r;
  EXPECT_EQ(r.duration, -1.0);
  EXPECT_EQ(r.objectEncoding, 0);
  EXPECT_EQ(r.args, nullptr);
  EXPECT_TRUE(r.tcUrl.empty() && r.app.empty() && r.stream.empty() && r.spare_text.empty());
  FrResponse response;
  EXPECT_EQ(response.id, 1);
}

TEST(Request, CloneCopiesEveryFieldAndASeparateArgs) {
  // A request without args must clone to one without args, not to one with an empty object.
  FrRequest plain;
  Fill(plain);
  std::unique_ptr<FrRequest> bare(plain.clone());
  EXPECT_EQ(bare->args, nullptr);

  auto original = std::make_unique<FrRequest>();
  Fill(*original);
  original->args = FrAmf0Any::new_object();
  original->args->set("token", FrAmf0Any::new_string("t"));
  original->args->set("n", FrAmf0Any::new_number(2));
  std::unique_ptr<FrRequest> copy(original->clone());
  ASSERT_NE(copy->args, nullptr);
  EXPECT_NE(copy->args, original->args);
  // The original is destroyed before the fields are read, so the comparisons below also show that
  // the copy, args included, does not depend on it.
  original.reset();

  EXPECT_EQ(copy->spare_text, "spare");
  EXPECT_EQ(copy->tcUrl, "rtmp://10.0.0.5:1936/live?vhost=red");
  EXPECT_EQ(copy->pageUrl, "http://page");
  EXPECT_EQ(copy->swfUrl, "http://swf");
  EXPECT_EQ(copy->objectEncoding, 3);
  EXPECT_EQ(copy->schema, "rtmp");
  EXPECT_EQ(copy->vhost, "red");
  EXPECT_EQ(copy->host, "10.0.0.5");
  EXPECT_EQ(copy->port, "1936");
  EXPECT_EQ(copy->app, "live");
  EXPECT_EQ(copy->param, "?vhost=red");
  EXPECT_EQ(copy->stream, "cam1");
  EXPECT_EQ(copy->duration, 12.5);
  EXPECT_EQ(copy->args->count(), 2);
  EXPECT_EQ(copy->args->get_if_number("n")->as_number(), 2);
}

TEST(Request, UpdateFromTakesTheUrlsParamAndArgsOnly) {
  FrRequest other;
  Fill(other);
  other.args = FrAmf0Any::new_object();
  other.args->set("k", FrAmf0Any::new_boolean(true));

  FrRequest r;
  // These two are set beforehand to show that an update keeps the receiver's own app and stream,
  // although the other request has values for both.
  r.app = "mine";
  r.stream = "s";
  r.update_from(&other);
  EXPECT_EQ(r.pageUrl, "http://page");
  EXPECT_EQ(r.swfUrl, "http://swf");
  EXPECT_EQ(r.tcUrl, "rtmp://10.0.0.5:1936/live?vhost=red");
  EXPECT_EQ(r.param, "?vhost=red");
  EXPECT_EQ(r.app, "mine");
  EXPECT_EQ(r.stream, "s");
  EXPECT_EQ(r.vhost, "");
  EXPECT_EQ(r.objectEncoding, 0);
  ASSERT_NE(r.args, nullptr);
  EXPECT_NE(r.args, other.args);
  EXPECT_TRUE(r.args->get("k")->as_boolean());

  // An other without args leaves none, also where there was one.
  FrRequest without;
  r.update_from(&without);
  EXPECT_EQ(r.args, nullptr);
}

TEST(Request, UpdateFromItselfChangesNothing) {
  FrRequest r;
  Fill(r);
  r.args = FrAmf0Any::new_object();
  r.args->set("k", FrAmf0Any::new_boolean(true));
  // The pointer is remembered because equal contents would not be enough: an update that freed
  // args before cloning them would read freed memory when both sides are the same request.
  FrAmf0Object* args = r.args;
  r.update_from(&r);
  EXPECT_EQ(r.pageUrl, "http://page");
  EXPECT_EQ(r.tcUrl, "rtmp://10.0.0.5:1936/live?vhost=red");
  EXPECT_EQ(r.param, "?vhost=red");
  EXPECT_EQ(r.args, args);
  EXPECT_EQ(r.args->count(), 1);
  EXPECT_TRUE(r.args->get("k")->as_boolean());
}

TEST(Request, StripNames) {
  FrRequest r;
  // Whitespace goes first, otherwise the outer spaces would shield the slashes at the ends. The
  // app keeps its inner slash, while the host loses slashes anywhere, so "a b/c" becomes "abc".
  r.app = " /live/sub/ ";
  r.host = "a b/c";
  r.vhost = "\tred/\n";
  r.stream = "//s//";
  r.strip_names();
  EXPECT_EQ(r.app, "live/sub");
  EXPECT_EQ(r.host, "abc");
  EXPECT_EQ(r.vhost, "red");
  EXPECT_EQ(r.stream, "s");

  FrRequest inner;
  inner.stream = " cam\r\n1 ";
  inner.strip_names();
  EXPECT_EQ(inner.stream, "cam1");
}

TEST(Request, StreamUrlAndHttpSchema) {
  FrRequest r;
  // The default vhost is left out of the URL, which then starts with a slash; any other name, like
  // "red" below, is put in front.
  r.vhost = "__defaultVhost__";
  r.app = "live";
  r.stream = "cam1";
  EXPECT_EQ(r.stream_url(), "/live/cam1");
  r.vhost = "red";
  EXPECT_EQ(r.stream_url(), "red/live/cam1");
  // The call returns the request itself, so it can be used inside a larger expression.
  EXPECT_EQ(r.set_http_schema(), &r);
  EXPECT_EQ(r.schema, "http");
}

TEST(Request, ClientTypes) {
  EXPECT_EQ(fr_client_type_name(FrClientUnknown), "Unknown");
  EXPECT_EQ(fr_client_type_name(FrClientPlay), "Play");
  EXPECT_EQ(fr_client_type_name(FrClientFmlePublish), "fmle-publish");
  EXPECT_EQ(fr_client_type_name(FrClientFlashPublish), "flash-publish");
  EXPECT_EQ(fr_client_type_name(FrClientHaivisionPublish), "haivision-publish");
  // A value outside the enumeration falls back to the name "Unknown".
  EXPECT_EQ(fr_client_type_name(static_cast<FrClientType>(5)), "Unknown");
  // Of the types checked here only FrClientPlay is not a publisher; the unknown type counts as
  // one.
  EXPECT_TRUE(fr_client_type_is_publish(FrClientUnknown));
  EXPECT_FALSE(fr_client_type_is_publish(FrClientPlay));
  EXPECT_TRUE(fr_client_type_is_publish(FrClientFmlePublish));
  EXPECT_TRUE(fr_client_type_is_publish(FrClientFlashPublish));
  EXPECT_TRUE(fr_client_type_is_publish(FrClientHaivisionPublish));
}

}  // namespace
