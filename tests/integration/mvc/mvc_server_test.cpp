// The MVC core through the HTTP server on a free port: path-escape attempts
// sent as raw request lines, the session cookie, the page cache in both debug
// modes and uploads.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "config/config.h"
#include "integration/mvc/mvc_server_fixture.h"
#include "session/session_pool.h"

namespace quorlin {
namespace {

using testing::BuildRequest;
using testing::MvcServerTest;
using testing::THttpConnection;
using testing::THttpReply;
using namespace std::chrono_literals;

TEST_F(MvcServerTest, EscapeAttemptsAnswer404WithoutReadingOutsideTheWebRoot) {
  const char* attempts[] = {"/../secret.txt",
                            "/css/../../secret.txt",
                            "/%2e%2e/secret.txt",
                            "/%2E%2E%2fsecret.txt",
                            "/css/..%2f..%2fsecret.txt",
                            "/..\\secret.txt",
                            "/css/%5c..%5c..%5csecret.txt",
                            "/secret.txt%00.css",
                            "/%2e%2e/%2e%2e/etc/passwd"};
  for (const char* target : attempts) {
    const THttpReply reply = Get(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << target;
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
  }
  EXPECT_EQ(Get("/css/app.css").body, "body{}");
}

TEST_F(MvcServerTest, TheSessionCookieKeepsItsIdAndMovesItsExpiryForward) {
  const THttpReply first = Get("/demo/count");
  EXPECT_EQ(first.body, "1");
  const std::string cookie = first.Header("Set-Cookie");
  ASSERT_EQ(cookie.rfind("__guid_session=", 0), 0u) << cookie;
  const std::string pair = cookie.substr(0, cookie.find(';'));
  const std::string id = pair.substr(pair.find('=') + 1);
  const std::string first_expiry = SessionPool().getTimeroutByKey(id);

  // A longer session time stands in for time passing: the next request must
  // compute the expiry again rather than keep the first one.
  EditConfig([](TConfig& config) { config.session_timer += 1; });
  const THttpReply second = Get("/demo/count", {{"Cookie", pair}});
  EXPECT_EQ(second.body, "2");
  const std::string renewed = second.Header("Set-Cookie");
  EXPECT_EQ(renewed.substr(0, renewed.find(';')), pair);
  EXPECT_NE(renewed, cookie);  // a later expires= attribute
  EXPECT_GT(SessionPool().getTimeroutByKey(id), first_expiry);
  EditConfig([](TConfig& config) { config.session_timer -= 1; });
}

TEST_F(MvcServerTest, ThePageCacheServesEditedTemplatesOnlyInDebugMode) {
  EXPECT_EQ(Get("/demo/greet").body, "hello\r\n");
  site.WriteWeb("view/demo/greet.html", "edited");
  EXPECT_EQ(Get("/demo/greet").body, "hello\r\n");
  EditConfig([&](TConfig& config) { config.open_debug = true; });
  EXPECT_EQ(Get("/demo/greet").body, "edited\r\n");
  site.WriteWeb("view/demo/greet.html", "edited again");
  EXPECT_EQ(Get("/demo/greet").body, "edited again\r\n");
}

TEST_F(MvcServerTest, PreflightAndErrorsThroughTheServer) {
  THttpConnection connection(server->BoundPort());
  const std::optional<THttpReply> preflight =
      connection.Request(BuildRequest("OPTIONS", "/no/route"));
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  EXPECT_EQ(preflight->Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight->Header("Access-Control-Allow-Methods"), "GET, POST");
  EXPECT_EQ(preflight->Header("Access-Control-Allow-Method"), "GET, POST");
  EXPECT_EQ(Get("/demo/fail").status, 500);
  EXPECT_EQ(Get("/nothing/here").status, 404);
  const THttpReply css = Get("/css/app.css");
  EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.Header("Cache-Control"), "max-age=31536000");
}

TEST_F(MvcServerTest, UploadsArriveByteForByte) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7);
  const std::string body =
      "--B0und\r\nContent-Disposition: form-data; name=\"f\"; "
      "filename=\"data.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
      bytes + "\r\n--B0und--\r\n";
  THttpConnection connection(server->BoundPort());
  const std::optional<THttpReply> reply = connection.Request(
      BuildRequest("POST", "/demo/upload?name=blob",
                   {{"Content-Type", "multipart/form-data; boundary=B0und"}}, body));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "blob.bin");
  EXPECT_EQ(site.dir.Read("uploads/blob.bin"), bytes);
}

}  // namespace
}  // namespace quorlin
