// The MVC core through the HTTP server on a free port: path-escape attempts
// sent as raw request lines, the session cookie, the page cache in both debug
// modes, static-file caching and uploads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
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
using testing::THeaders;
using testing::THttpConnection;
using testing::THttpReply;
using namespace std::chrono_literals;

TEST_F(MvcServerTest, EscapeAttemptsAnswer404WithoutReadingOutsideTheWebRoot) {
  // The targets climb out with plain dots, dots percent-encoded in either letter case, encoded
  // slashes and backslashes. For example "/css/..%2f..%2fsecret.txt" decodes to
  // "/css/../../secret.txt", which ends one level above the web root.
  const char* attempts[] = {"/../secret.txt",
                            "/css/../../secret.txt",
                            "/%2e%2e/secret.txt",
                            "/%2E%2E%2fsecret.txt",
                            "/css/..%2f..%2fsecret.txt",
                            "/..\\secret.txt",
                            "/css/%5c..%5c..%5csecret.txt",
                            "/%2e%2e/%2e%2e/etc/passwd"};
  for (const char* target : attempts) {
    const THttpReply reply = Get(target);
    EXPECT_EQ(reply.status, 404) << target;
    // The body is searched as well as the status, because a reply could say 404 and still carry
    // the file's text.
    EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << target;
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
  }
  // An encoded NUL is refused before the path is looked up.
  const THttpReply nul = Get("/secret.txt%00.css");
  // Decoded, the target is "/secret.txt", a NUL, then ".css": a suffix check would see a
  // stylesheet, while a C file call would stop at the NUL and open secret.txt.
  EXPECT_EQ(nul.status, 400);
  EXPECT_EQ(nul.body.find("SECRET"), std::string::npos);
  // An ordinary file is still served, so the refusals above do not come from static files being
  // off altogether.
  EXPECT_EQ(Get("/css/app.css").body, "body{}");
}

TEST_F(MvcServerTest, TheSessionCookieKeepsItsIdAndMovesItsExpiryForward) {
  const THttpReply first = Get("/demo/count");
  EXPECT_EQ(first.body, "1");
  const std::string cookie = first.Header("Set-Cookie");
  // Finding the prefix at position 0 is a starts-with test. It is an ASSERT because the lines
  // below cut the id out of this text.
  ASSERT_EQ(cookie.rfind("__guid_session=", 0), 0u) << cookie;
  // "__guid_session=ID; expires=..." is cut at the first semicolon to "__guid_session=ID", and the
  // part after the equals sign is the pool's key.
  const std::string pair = cookie.substr(0, cookie.find(';'));
  const std::string id = pair.substr(pair.find('=') + 1);
  // The expiry is held as text, so the EXPECT_GT below compares it character by character. That
  // follows time only while the format puts the largest unit first at a fixed width.
  const std::string first_expiry = SessionPool().getTimeroutByKey(id);

  // A longer session time stands in for time passing: the next request must
  // compute the expiry again rather than keep the first one.
  EditConfig([](TConfig& config) { config.session_timer += 1; });
  // Only the name=value pair goes back, as a browser would send it. The count of 2 shows that the
  // server found the same session.
  const THttpReply second = Get("/demo/count", {{"Cookie", pair}});
  EXPECT_EQ(second.body, "2");
  const std::string renewed = second.Header("Set-Cookie");
  EXPECT_EQ(renewed.substr(0, renewed.find(';')), pair);
  EXPECT_NE(renewed, cookie);  // a later expires= attribute
  EXPECT_GT(SessionPool().getTimeroutByKey(id), first_expiry);
  EditConfig([](TConfig& config) { config.session_timer -= 1; });
}

// The session cookie is Secure only when a trusted proxy says the client came
// over HTTPS; the same header from any other peer changes nothing.
TEST_F(MvcServerTest, TheSessionCookieIsSecureBehindATrustedHttpsProxy) {
  EditConfig([](TConfig& config) { config.TrustedProxies = {"127.0.0.2"}; });
  // The rows fix three rules: the peer must be the listed address, letter case does not matter,
  // and the last entry of a list decides. So "http, https" gives a secure cookie and "https, http"
  // does not.
  const struct {
    const char* from;
    const char* proto;  // nullptr: no X-Forwarded-Proto
    bool secure;
  } cases[] = {
      {"127.0.0.2", "https", true},       {"127.0.0.2", "HTTPS", true},
      {"127.0.0.2", "http, https", true}, {"127.0.0.2", "https, http", false},
      {"127.0.0.2", "http", false},       {"127.0.0.2", nullptr, false},
      {"127.0.0.1", "https", false},      {"127.0.0.3", "https", false},
  };
  for (const auto& [from, proto, secure] : cases) {
    const std::string label = std::string(from) + " " + (proto ? proto : "-");
    THeaders headers;
    // A null proto leaves the header out entirely, which is a different case from sending it
    // empty.
    if (proto != nullptr) headers.emplace_back("X-Forwarded-Proto", proto);
    THttpConnection connection(server->BoundPort(), from);
    const std::optional<THttpReply> reply =
        connection.Request(BuildRequest("GET", "/demo/count", headers));
    ASSERT_TRUE(reply) << label;
    const std::string cookie = reply->Header("Set-Cookie");
    EXPECT_EQ(cookie.find("; secure") != std::string::npos, secure) << label << ": " << cookie;
    EXPECT_NE(cookie.find("; httponly"), std::string::npos) << label;
    EXPECT_NE(cookie.find("; SameSite=Lax"), std::string::npos) << label;
  }
  EditConfig([](TConfig& config) { config.TrustedProxies.clear(); });
}

TEST_F(MvcServerTest, ThePageCacheServesEditedTemplatesOnlyInDebugMode) {
  // This first request puts the page in the cache. Without it the request after the edit would
  // read the new file and prove nothing.
  EXPECT_EQ(Get("/demo/greet").body, "hello\r\n");
  site.WriteWeb("view/demo/greet.html", "edited");
  EXPECT_EQ(Get("/demo/greet").body, "hello\r\n");
  EditConfig([&](TConfig& config) { config.open_debug = true; });
  EXPECT_EQ(Get("/demo/greet").body, "edited\r\n");
  // A second edit while debug mode is on shows that the template is read afresh again, not just
  // once when the mode is switched.
  site.WriteWeb("view/demo/greet.html", "edited again");
  EXPECT_EQ(Get("/demo/greet").body, "edited again\r\n");
}

TEST_F(MvcServerTest, PreflightAndErrorsThroughTheServer) {
  THttpConnection connection(server->BoundPort());
  // The path has no route, so a 200 here shows that OPTIONS is answered without one, while GET on
  // an unknown path below gets 404.
  const std::optional<THttpReply> preflight =
      connection.Request(BuildRequest("OPTIONS", "/no/route"));
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  EXPECT_EQ(preflight->Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight->Header("Access-Control-Allow-Methods"), "GET, POST");
  // The singular name is not the standard CORS header, but the server sends both spellings with
  // the same value and the test holds it to that.
  EXPECT_EQ(preflight->Header("Access-Control-Allow-Method"), "GET, POST");
  EXPECT_EQ(Get("/demo/fail").status, 500);
  EXPECT_EQ(Get("/nothing/here").status, 404);
  const THttpReply css = Get("/css/app.css");
  EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=utf-8");
  // 31536000 seconds is 365 days.
  EXPECT_EQ(css.Header("Cache-Control"), "max-age=31536000");
}

// A static file's Last-Modified is the file's own time, and a conditional
// request for a file that is not newer is answered 304 without the bytes.
TEST_F(MvcServerTest, StaticFilesAnswerIfModifiedSinceWith304) {
  // Both switches are set here so that the result does not depend on the values the configuration
  // starts with.
  EditConfig([](TConfig& config) {
    config.open_debug = false;
    config.open_cache = true;
  });
  const auto set_time = [&](std::time_t seconds) {
    // The second entry is the modification time, which Last-Modified reports. The nanoseconds are
    // zero because HTTP dates carry whole seconds only.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, site.WebFile("css/app.css").c_str(), times, 0), 0);
  };
  set_time(1577934245);  // Thu, 02 Jan 2020 03:04:05 GMT
  const std::string stamp = "Thu, 02 Jan 2020 03:04:05 GMT";
  const THttpReply plain = Get("/css/app.css");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.Header("Last-Modified"), stamp);
  EXPECT_EQ(plain.Header("Cache-Control"), "max-age=31536000");

  // The file's own second and any later date give 304, and one second earlier gives 200. The
  // "Thursday, 02-Jan-20" row names the same instant in the older RFC 850 form, yet it is treated
  // like an unreadable date and the file is sent.
  const struct {
    const char* method;
    const char* since;
    int status;
  } cases[] = {
      {"GET", "Thu, 02 Jan 2020 03:04:05 GMT", 304},
      {"HEAD", "Thu, 02 Jan 2020 03:04:05 GMT", 304},
      {"GET", "Fri, 03 Jan 2020 00:00:00 GMT", 304},
      {"GET", "Thu, 02 Jan 2020 03:04:04 GMT", 200},
      {"GET", "Thursday, 02-Jan-20 03:04:05 GMT", 200},
      {"GET", "not a date", 200},
  };
  for (const auto& [method, since, status] : cases) {
    THttpConnection connection(server->BoundPort());
    ASSERT_TRUE(
        connection.Send(BuildRequest(method, "/css/app.css", {{"If-Modified-Since", since}})));
    // The last argument tells the reader that a HEAD reply has no body, whatever length its
    // headers announce.
    const std::optional<THttpReply> reply =
        connection.Read(std::chrono::seconds(10), std::string_view(method) == "HEAD");
    ASSERT_TRUE(reply) << method << " " << since;
    EXPECT_EQ(reply->status, status) << method << " " << since;
    EXPECT_EQ(reply->body, status == 200 && std::string_view(method) == "GET" ? "body{}" : "")
        << since;
    EXPECT_EQ(reply->Header("Last-Modified"), stamp) << since;
    EXPECT_EQ(reply->Header("Cache-Control"), "max-age=31536000") << since;
    EXPECT_EQ(reply->Header("Content-Type"), "text/css; charset=utf-8") << since;
  }

  // A file changed since the client's copy is sent again (once the file
  // cache has looked at it afresh).
  site.WriteWeb("css/app.css", "body{color:red}");
  // The time must be set after the write, since writing the file moves its modification time to
  // now.
  set_time(1609556645);  // Sat, 02 Jan 2021 03:04:05 GMT
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const THttpReply changed = Get("/css/app.css", {{"If-Modified-Since", stamp}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "body{color:red}");
  EXPECT_EQ(changed.Header("Last-Modified"), "Sat, 02 Jan 2021 03:04:05 GMT");
}

// A POST-only action asked with GET says so, with the methods it answers.
TEST_F(MvcServerTest, AnotherMethodThanTheRouteAllowsAnswers405) {
  const THttpReply get = Get("/demo/store?name=a");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.Header("Allow"), "POST");
  // The same target works with POST, so the 405 above came from the method and not from the path
  // or the query.
  EXPECT_EQ(Send("POST", "/demo/store?name=a").body, "stored a");
  const THttpReply post = Send("POST", "/demo/show/5/info");
  EXPECT_EQ(post.status, 405);
  // An action open to GET also lists HEAD, while the POST-only action above lists POST alone.
  EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
}

TEST_F(MvcServerTest, UploadsArriveByteForByte) {
  std::string bytes;
  // The cast keeps the low eight bits, so i = 37 gives 259 and then 3. As 7 is odd, every 256
  // steps pass through all byte values, NUL, CR and LF included. Neighbouring bytes always differ,
  // so the "--" that starts a boundary cannot occur inside the data.
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7);
  // The CRLF written after the bytes belongs to the closing boundary, so it must not end up in the
  // stored file.
  const std::string body =
      "--B0und\r\nContent-Disposition: form-data; name=\"f\"; "
      "filename=\"data.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
      bytes + "\r\n--B0und--\r\n";
  THttpConnection connection(server->BoundPort());
  const std::optional<THttpReply> reply = connection.Request(
      BuildRequest("POST", "/demo/upload?name=blob",
                   {{"Content-Type", "multipart/form-data; boundary=B0und"}}, body));
  ASSERT_TRUE(reply);
  // The stored name joins "blob" from the query with the extension of the uploaded "data.bin".
  EXPECT_EQ(reply->body, "blob.bin");
  EXPECT_EQ(site.dir.Read("uploads/blob.bin"), bytes);
}

}  // namespace
}  // namespace quorlin
