/*
 * Sends requests through DispatchRequest on an in-memory fixture and compares what the pipeline
 * handed back: status, headers, body or file path. Routes are registered once for the suite, while
 * the small site on disk is written anew for each test. Dispatch builds the request and copies the
 * answer out, so a test can hold several answers side by side. The log file is shared by the whole
 * suite, so checks that nothing was logged compare its size before and after. Tests that need
 * other settings publish them with EditConfig before dispatching.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/log.h"
#include "config/config.h"
#include "http/fields.h"
#include "route/controller.h"
#include "route/dispatch.h"
#include "route/request_path.h"
#include "route/route.h"
#include "session/session_pool.h"
#include "support/http_fixture.h"
#include "unit/view/mvc_site.h"

namespace quorlin {
namespace {

using testing::TRequestFixture;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What the pipeline handed to the server for one request.
struct TAnswer {
  bool sent = false;
  int status = 0;
  std::string content_type;
  std::string body;
  std::string file;  // a file answer's path
  // Holds the listed headers first, then the preformatted ones; a name sent twice keeps both
  // entries.
  Headers headers;

  // Returns the first match, so a listed header hides a preformatted one of the same name. An
  // absent header and an empty one both give "", which is how the tests below express that a
  // header was not sent.
  std::string Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (SameText(key, name)) return value;
    }
    return "";
  }
};

// The answer's headers as the server sends them: those listed, then the
// preformatted lines.
Headers SentHeaders(const THttpApi& api) {
  Headers headers = api.OutHeaders();
  if (!api.HeaderLines()) return headers;
  std::string_view lines = *api.HeaderLines();
  // Takes one line per round. For "A: 1\r\nB: 2", end is 4 and colon is 1, giving A and 1; six
  // characters are then dropped and "B: 2" remains. With no further CR LF, end is npos, substr
  // takes the rest and the view is emptied, which ends the loop. Each line must contain ": ".
  while (!lines.empty()) {
    const size_t end = lines.find("\r\n");
    const std::string_view line = lines.substr(0, end);
    const size_t colon = line.find(": ");
    headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
  }
  return headers;
}

// Runs one request from start to finish. The fixture dies on return, so everything a test looks at
// is copied into the TAnswer. An exception that leaves DispatchRequest passes through to the test.
TAnswer Dispatch(std::string method, std::string target, Headers headers = {},
                 std::string body = {}) {
  // The length has to be taken here, before the body is moved into the fixture. An empty body gets
  // no Content-Length at all.
  if (!body.empty()) headers.emplace_back("Content-Length", std::to_string(body.size()));
  TRequestFixture fixture(std::move(method), std::move(target), std::move(headers),
                          std::move(body));
  DispatchRequest(fixture.request, fixture.response);
  const THttpApi& api = fixture.api;
  // The values are matched to TAnswer's fields by position, so a field added or moved there must
  // be added or moved here too. The body comes from the output buffer when there is one, otherwise
  // from the content.
  return {api.Sent(),
          api.StatusCode(),
          api.OutHeaderValue("Content-Type"),
          api.OutBuffer() ? *api.OutBuffer() : api.OutContent(),
          api.OutFile().value_or(""),
          SentHeaders(api)};
}

// The log directory and the routes belong to the suite, the site to the single test, since gtest
// builds a new fixture object for each one.
class DispatchTest : public ::testing::Test {
 protected:
  // The log directory is named before the routes are registered and before any request runs, so
  // that their log lines can land in the temporary directory that LogText reads.
  static void SetUpTestSuite() {
    ::setenv("QUORLIN_LOG_DIR", log_dir().path().c_str(), 1);
    Route().RegisterRoutes();
  }
  void SetUp() override {
    LogThread().SetQueueEnabled(true);
    // Sessions live in a shared pool, so those of the previous test are dropped here.
    SessionPool().delAllSessioin();
    // This page exercises both an include and the __APP__ marker; with an empty App the marker
    // vanishes and "index of demo" is left.
    site.WriteWeb("view/demo/index.html", "<#include file=/common/head.html>index of __APP__demo");
    site.WriteWeb("view/demo/greet.html", "greeting");
    site.WriteWeb("view/common/head.html", "HEAD");
    site.WriteWeb("view/about.html", "about page");
    site.WriteWeb("view/demo/profile.html", "profile page");
    site.WriteWeb("css/app.css", "body{}");
    // Written to the site's outer directory and not with WriteWeb, so it lies outside the web
    // root. The path tests try to reach it and look for its text in the answers.
    site.dir.Write("secret.txt", "TOP SECRET");
  }

  // A function-local static is built on first use and then kept, so SetUpTestSuite and LogText see
  // the same directory.
  static testing::TempDir& log_dir() {
    static testing::TempDir dir;
    return dir;
  }
  // Flushes first, because lines may still be queued and would be missing from the file. The text
  // holds the lines of earlier tests as well, so a test that wants only its own must cut from a
  // size noted beforehand.
  static std::string LogText() {
    LogThread().Flush();
    return log_dir().Read(std::filesystem::path(TLogThread::TodayFile()).filename().string());
  }

  testing::TMvcSite site;
};

TEST_F(DispatchTest, PreflightIsAnsweredWithOnlyTheCrossOriginHeaders) {
  // An action, an unknown route and a static file get the same answer, so OPTIONS must be settled
  // before the path is looked up.
  for (const char* path : {"/demo/text", "/no/such/route", "/css/app.css"}) {
    const TAnswer answer = Dispatch("OPTIONS", path);
    EXPECT_TRUE(answer.sent);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Methods"), "GET, POST");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Method"), "GET, POST");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Credentials"), "false");
  }
}

TEST_F(DispatchTest, EachResultKindHasItsBodyAndContentType) {
  struct Case {
    const char* path;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"/demo/text", "text/html", "ok"},
      {"/demo/jsontext", "application/json", "[1,2]"},
      {"/demo/object", "application/json", R"({"a":"1"})"},
      {"/demo/array", "application/json", "[1,2]"},
      {"/demo/dataset", "application/json", R"([{"id":1},{"id":2}])"},
      {"/demo/record", "application/json", R"({"code":3, "message":"say \"hi\"\u000A"})"},
  };
  for (const Case& c : cases) {
    const TAnswer answer = Dispatch("GET", c.path);
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.content_type, std::string(c.type) + "; charset=utf-8") << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*") << c.path;
  }
}

TEST_F(DispatchTest, AnActionWithoutResultRendersTheTemplateNamedAfterIt) {
  // The expected body depends on the prefix, since __APP__ is replaced by it.
  EditConfig([&](TConfig& config) { config.App = ""; });
  TAnswer answer = Dispatch("GET", "/demo/index");
  EXPECT_EQ(answer.body, "HEAD\r\nindex of demo\r\n");
  EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(Dispatch("GET", "/demo").body, answer.body);  // the action segment defaults to index
  EXPECT_EQ(Dispatch("GET", "/demo/writes").body, "written");  // it wrote, nothing rendered
  EXPECT_EQ(Dispatch("GET", "/demo/greet").body, "greeting\r\n");
  // The page was rendered above and may still be cached, so deleting the file is not enough: the
  // cache must be cleared before the missing template can show.
  std::filesystem::remove(site.WebFile("view/demo/index.html"));
  PageCache().Clear();
  EXPECT_EQ(Dispatch("GET", "/demo/index").body, "<h1>模板文件不存在</h1><hr>demo/index.html");
}

TEST_F(DispatchTest, BindsParametersByName) {
  struct Case {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
    std::string expected;
  };
  const Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // B=3 binds to b, so the case of names does not matter. In the second row a is 2 from the form,
  // not 9 from the query, and b is 1 from the query, giving 3. The value 5000000000 does not fit
  // 32 bits, so b and the sum must be wider. The input rows show that an empty field is left out
  // and that a JSON array gives an empty object.
  const Case cases[] = {
      {"GET", "/demo/add?a=2&B=3", {}, "", "5"},
      {"POST", "/demo/add?a=9&b=1", form, "a=2", "3"},  // form first, then the query
      {"GET", "/demo/add?a=2&b=5000000000", {}, "", "5000000002"},
      {"GET", "/demo/half?value=3", {}, "", "1.500000"},
      {"GET", "/demo/echo?name=x%20y", {}, "", "[x y]"},
      {"POST",
       "/demo/input",
       {{"Content-Type", "application/json"}},
       R"({"k":"v"})",
       R"({"k":"v"})"},
      {"GET", "/demo/input?a=1&b=", {}, "", R"({"a":"1"})"},
      {"POST",
       "/demo/input",
       {{"Content-Type", "application/json"}},
       "{\"k\":\"v\"}\n",
       R"({"k":"v"})"},
      {"POST", "/demo/input", {{"Content-Type", "application/json"}}, "[1]", "{}"},
  };
  for (const Case& c : cases) {
    const TAnswer answer = Dispatch(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_EQ(answer.body, c.expected) << c.method << " " << c.target << " " << c.body;
  }
}

// A value that does not convert is refused, and its one log line says which
// request, which action and which parameter.
TEST_F(DispatchTest, AValueThatDoesNotConvertIsLoggedWithItsRequestAndParameter) {
  EXPECT_EQ(Dispatch("GET", "/demo/add?a=abc&b=4").status, 400);
  // The search starts with the space after the request id, because this request sends no id of its
  // own and the test cannot know it.
  EXPECT_NE(LogText().find(" GET /demo/add TDemoController.add] 400: parameter 'a' is not a whole "
                           "number from -2147483648 to 2147483647: 'abc'"),
            std::string::npos)
      << LogText();
}

TEST_F(DispatchTest, BindsParametersByRouteTemplateAndKeepsItsRestriction) {
  // The template fills two values, printed as "first:second". A missing second segment gives an
  // empty value, and a surplus third one is ignored.
  EXPECT_EQ(Dispatch("GET", "/demo/show/5/info").body, "5:info");
  EXPECT_EQ(Dispatch("GET", "/demo/show/5").body, "5:");
  EXPECT_EQ(Dispatch("GET", "/demo/show/5/info/extra").body, "5:info");
  EXPECT_EQ(Dispatch("GET", "/demo/detail").status, 404);  // only under its template
  EXPECT_EQ(Dispatch("GET", "/demo/segment/abc").body, "abc");
}

TEST_F(DispatchTest, SegmentsBeyondTheRouteTemplateAnswer404WithoutALogLine) {
  // The size is taken first because the file already holds lines of earlier tests.
  const size_t logged = LogText().size();
  // Here a single extra segment is enough for a 404, unlike /demo/show above, which ignores its
  // surplus one.
  for (const char* target : {"/demo/add/1", "/demo/add/1/2", "/demo/echo/x/y/z"}) {
    EXPECT_EQ(Dispatch("GET", target).status, 404) << target;
  }
  EXPECT_EQ(LogText().size(), logged) << LogText().substr(logged);
}

TEST_F(DispatchTest, TooManyFieldsAreLeftToTheServerWithoutALogLine) {
  std::string target = "/demo/add?a=1";
  // Together with a=1 this makes kDefaultMaxFields + 1 fields, one over the limit. Repeated names
  // count separately.
  for (int64_t i = 0; i < kDefaultMaxFields; ++i) target += "&b=2";
  const size_t logged = LogText().size();
  // The exception must leave DispatchRequest instead of becoming a 500 answer there, so that the
  // caller can deal with it.
  EXPECT_THROW(Dispatch("GET", target), TTooManyFields);
  EXPECT_EQ(LogText().size(), logged) << LogText().substr(logged);
}

TEST_F(DispatchTest, MethodRestrictionsAnswer405ListingTheAllowedMethods) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* allow;
  };
  // An empty allow means that no Allow header is expected. Where the refusal lists GET it also
  // lists HEAD, and the HEAD row confirms that it is served. The /child row shows that an
  // inherited action keeps its restriction.
  const Case cases[] = {
      {"GET", "/demo/save", 405, "POST"},
      {"PUT", "/demo/save", 405, "POST"},
      {"POST", "/demo/save", 200, ""},
      {"GET", "/demo/store?name=a", 405, "POST"},
      {"POST", "/demo/store?name=a", 200, ""},
      {"POST", "/demo/show/5/info", 405, "GET, HEAD"},
      {"DELETE", "/child/show/5/info", 405, "GET, HEAD"},
      {"HEAD", "/demo/show/5/info", 200, ""},
      {"GET", "/demo/text", 200, ""},
  };
  for (const Case& c : cases) {
    const TAnswer answer = Dispatch(c.method, c.target);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.Header("Allow"), c.allow) << c.method << " " << c.target;
  }
  EXPECT_EQ(Dispatch("POST", "/demo/store?name=a").body, "stored a");
  EXPECT_NE(LogText().find(" GET /demo/store TDemoController.store] 405: allowed POST"),
            std::string::npos);
}

TEST_F(DispatchTest, InterceptorsRedirectOrRefuse) {
  const TAnswer redirected = Dispatch("GET", "/guard/secret");
  EXPECT_EQ(redirected.status, 302);
  EXPECT_EQ(redirected.Header("Location"), "/login/");
  EXPECT_EQ(redirected.body.find("secret"), std::string::npos);
  const TAnswer refused = Dispatch("GET", "/closed/secret");
  EXPECT_EQ(refused.status, 404);
  // The closing bracket matters: a 404 page may quote the path, as in "[ /closed/secret ]", so the
  // bare word could appear without the action having run.
  EXPECT_EQ(refused.body.find("secret]"), std::string::npos);
}

TEST_F(DispatchTest, DerivedControllersInheritActionsAndTheirRoutes) {
  EXPECT_EQ(Dispatch("GET", "/child/text").body, "ok");
  EXPECT_EQ(Dispatch("GET", "/child/which").body, "child");
  EXPECT_EQ(Dispatch("GET", "/demo/which").body, "demo");
  // The route template is inherited along with the action, so its segments bind under /child as
  // well.
  EXPECT_EQ(Dispatch("GET", "/child/show/1/x").body, "1:x");
}

TEST_F(DispatchTest, FailuresAnswer500AndLogOneLine) {
  const TAnswer failed = Dispatch("GET", "/demo/fail");
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("<h1>Error 500</h1>"), std::string::npos);
  // The client sees only this general text, while the exception's own message goes to the log.
  EXPECT_NE(failed.body.find("[ 系统异常,请查看日志 ]"), std::string::npos);
  EXPECT_EQ(Dispatch("GET", "/demo/nullobject").status, 500);
  EXPECT_EQ(Dispatch("GET", "/broken/text").status, 500);
  // The X-Request-Id sent here becomes the first item in the brackets of the log line, which makes
  // the line findable by an exact match.
  Dispatch("GET", "/demo/fail?x=1", {{"X-Request-Id", "trace-42"}});
  // Read after the last request, so that one snapshot covers all the failures.
  const std::string log = LogText();
  EXPECT_NE(log.find("the action failed on purpose"), std::string::npos);
  EXPECT_NE(log.find("[trace-42 GET /demo/fail TDemoController.fail] the action failed on purpose"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" GET /broken/text TBrokenController.text] 控制器异常:no controller today"),
            std::string::npos)
      << log;
  size_t lines = 0;  // one line per failure
  // Counts occurrences by searching again from one past the last hit. /demo/fail was requested
  // twice above, hence 2. The count covers the whole log, so no test that runs before this one may
  // request /demo/fail.
  for (size_t at = log.find("failed on purpose"); at != std::string::npos;
       at = log.find("failed on purpose", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
}

TEST_F(DispatchTest, ConfiguredErrorPagesCarryTheEscapedMessage) {
  site.WriteWeb("404.html", "<p>#{message}</p>");
  // %3Cb%3E is decoded to <b> for the lookup and then escaped in the message, so the path cannot
  // add markup to the page. The div around it belongs to the message and is not escaped.
  const TAnswer missing = Dispatch("GET", "/nothing%3Cb%3E");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "<p><div>[ /nothing&lt;b&gt; ] Not Find Page</div></p>\r\n");
  site.WriteWeb("500.html", "");
  EXPECT_EQ(Dispatch("GET", "/demo/fail").body, "");  // an empty configured page stays empty
  // No page of this name exists, so the answer falls back to the built-in error page.
  EditConfig([&](TConfig& config) { config.Error404 = "missing404"; });
  EXPECT_NE(Dispatch("GET", "/nothing").body.find("<h1>Error 404</h1>"), std::string::npos);
}

// Publishes a new configuration halfway through its own request, as an
// operator's edit may at any moment, then answers.
class TRepublishingController : public TController {
 public:
  void now() {
    EditConfig([](TConfig& config) {
      config.document_charset = "gbk";
      config.App = "/moved";
      config.Corss_Origin.Allow_Origin = "https://moved.example";
    });
    // Runs after the new prefix is published, yet must still build its address with the old one:
    // /demo/text, not /moved/demo/text.
    Redirect("demo", "text");
  }
};

QUORLIN_CONTROLLER(TRepublishingController, TController) {
  c.Route("republish");
  c.Action("now", &TRepublishingController::now);
}

TEST_F(DispatchTest, ARequestIsAnsweredUnderTheConfigurationItBeganWith) {
  // Prefix, charset and allowed origin were all changed during the request, and each is checked
  // here for its old value and below for its new one.
  const TAnswer answer = Dispatch("GET", "/republish/now");
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.Header("Location"), "/demo/text");
  EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*");
  // The next request is answered under the new one.
  const TAnswer next = Dispatch("GET", "/moved/demo/text");
  EXPECT_EQ(next.body, "ok");
  EXPECT_EQ(next.content_type, "text/html; charset=gbk");
  EXPECT_EQ(next.Header("Access-Control-Allow-Origin"), "https://moved.example");
}

TEST_F(DispatchTest, UnroutedPathsAndMissingActionsFallBackToTemplatePages) {
  // /about has no controller and finds view/about.html; /demo/profile has a controller but no such
  // action and finds view/demo/profile.html. With neither an action nor a template the answer is
  // 404.
  EXPECT_EQ(Dispatch("GET", "/about").body, "about page\r\n");
  EXPECT_EQ(Dispatch("GET", "/demo/profile").body, "profile page\r\n");
  EXPECT_EQ(Dispatch("GET", "/demo/unheard").status, 404);
  EXPECT_EQ(Dispatch("GET", "/nowhere").status, 404);
}

TEST_F(DispatchTest, StaticFilesCarryTheirMimeTypeAndCachingHeaders) {
  const TAnswer css = Dispatch("GET", "/css/app.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body{}");
  EXPECT_EQ(css.content_type, "text/css; charset=utf-8");
  // 31536000 seconds are 365 days of 86400 seconds.
  EXPECT_EQ(css.Header("Cache-Control"), "max-age=31536000");
  EXPECT_NE(css.Header("Expires").find(" GMT"), std::string::npos);
  EXPECT_NE(css.Header("Last-Modified"), "");
  EditConfig([&](TConfig& config) { config.open_debug = true; });
  EXPECT_EQ(Dispatch("GET", "/css/app.css").Header("Cache-Control"), "no-cache,no-store");

  // Both files exist, yet both paths are expected to answer 404 below: one has an unfamiliar
  // extension, the other has its only dot in a directory name.
  site.WriteWeb("file.xyz", "x");
  site.WriteWeb("v1.0/readme", "x");
  // Debug mode replaces the long cache lifetime, so it is switched off again to check the 404
  // answers under normal caching.
  EditConfig([&](TConfig& config) { config.open_debug = false; });
  // A missing file may be added later: its 404 must not be kept by caches.
  for (const char* path : {"/file.xyz", "/v1.0/readme", "/css/none.css", "/none.html"}) {
    const TAnswer missing = Dispatch("GET", path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.Header("Cache-Control"), "") << path;
    EXPECT_EQ(missing.Header("Expires"), "") << path;
  }
}

TEST_F(DispatchTest, TheSuffixReachesActionsUnlessTheFileExists) {
  EXPECT_EQ(Dispatch("GET", "/demo/text.html").body, "ok");
  // Once the file exists it wins over the action of the same path. It is rendered as a template,
  // not sent raw: the include adds HEAD and a line end, and the page adds its own.
  site.WriteWeb("demo/text.html", "a template page <#include file=/common/head.html>");
  const TAnswer page = Dispatch("GET", "/demo/text.html");
  EXPECT_EQ(page.body, "a template page HEAD\r\n\r\n");
  EXPECT_NE(page.Header("Set-Cookie").find("__guid_session="), std::string::npos);
}

TEST_F(DispatchTest, TheApplicationPrefixIsRemovedFromPaths) {
  EditConfig([&](TConfig& config) { config.App = "/shop"; });
  EXPECT_EQ(Dispatch("GET", "/shop/demo/text").body, "ok");
  EXPECT_EQ(Dispatch("GET", "/shop/css/app.css").body, "body{}");
  const TAnswer redirect = Dispatch("GET", "/shop/demo/go");
  EXPECT_EQ(redirect.status, 302);
  // Redirect puts the prefix back, so the client is sent to an address that works from outside.
  EXPECT_EQ(redirect.Header("Location"), "/shop/demo/text");
}

// The directory rules see the path in one spelling, however the client wrote it.
TEST_F(DispatchTest, RefusedDirectoriesAnswer404HoweverSpelled) {
  // %2e is a dot and %5c a backslash, so after decoding these all lead into the view directory.
  // The about page itself can be read at /about; only its file under /view is refused.
  for (const char* target :
       {"/view/about.html", "/./view/about.html", "/%2e/view/about.html", "/%2E/view/about.html",
        "/\\view/about.html", "/%5cview/about.html", "//view/about.html", "///view//about.html",
        "/.//./view/about.html", "/view/./about.html", "/css/%2e%2e/view/about.html"}) {
    const TAnswer answer = Dispatch("GET", target);
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.body.find("about page"), std::string::npos) << target;
  }
  // Other paths still reach their files and actions through the same spellings.
  EXPECT_EQ(Dispatch("GET", "//css/./app.css").body, "body{}");
  EXPECT_EQ(Dispatch("GET", "/demo//text").body, "ok");
}

TEST(NormaliseRequestPath, OneSpellingPerPath) {
  // Backslashes become slashes, empty and "." segments are dropped and a leading slash is added. A
  // trailing slash survives, also when a dropped segment leaves it behind: "/demo/." becomes
  // "/demo/". Three dots are an ordinary name.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {".", "/"},
      {"/./", "/"},
      {"view/a.html", "/view/a.html"},
      {"//view/./a.html", "/view/a.html"},
      {"/\\view\\a.html", "/view/a.html"},
      {"/demo/", "/demo/"},
      {"/demo/.", "/demo/"},
      {"/demo//", "/demo/"},
      {"/a/../b", "/a/../b"},  // ".." stays for the safety check to refuse
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(NormaliseRequestPath(path), expected) << path;
  }
}

// A path no site can have: a broken escape, bytes that are not UTF-8 (which
// used to be emptied into the start page), an encoded NUL, CR or LF.
TEST_F(DispatchTest, MalformedPathsAnswer400) {
  // %c0%ae is an overlong encoding of a dot and %ED%A0%80 a lone surrogate; neither is valid
  // UTF-8. %zz, a bare % and %4 are incomplete or wrong escapes.
  for (const char* target :
       {"/%FF%FE", "/css/app.css%FF", "/%c0%ae%c0%ae/secret.txt", "/%zz", "/demo/text%",
        "/demo/text%4", "/%ED%A0%80", "/app.css%00.txt", "/path%0d%0aX:%20y", "/demo/text%0A"}) {
    const TAnswer answer = Dispatch("GET", target);
    EXPECT_EQ(answer.status, 400) << target;
    EXPECT_EQ(answer.body, "Bad Request") << target;
  }
  // The query is not the path.
  EXPECT_EQ(Dispatch("GET", "/demo/text?q=%FF").status, 200);
  EXPECT_EQ(Dispatch("GET", "/demo/text?q=%00%0d%0a").status, 200);
  // These three bytes are valid UTF-8, so the path is well formed and merely not found.
  EXPECT_EQ(Dispatch("GET", "/nothing-%E4%B8%AD").status, 404);
}

// A flood of long, bad paths: a route miss writes nothing; a value that fails
// to convert writes one cut, escaped line (a CR LF in it forges no line).
TEST_F(DispatchTest, BadPathsWriteABoundedLog) {
  const size_t logged = LogText().size();
  const std::string junk(30000, 'A');
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Dispatch("GET", "/nowhere/" + junk + std::to_string(i)).status, 404);
    EXPECT_EQ(Dispatch("GET", "/menu/Del/1/" + junk + std::to_string(i)).status, 404);
  }
  EXPECT_EQ(LogText().size(), logged) << LogText().substr(logged);
  // The value decodes to x, a CR LF and text shaped like the start of a log line, followed by
  // 30000 letters.
  Dispatch("GET", "/demo/add?a=x%0d%0a2026-01-01%2000:00:00%20%20forged" + junk);
  const std::string added = LogText().substr(logged);
  // Exactly one newline, the line's own, shows that the CR LF in the value was written as visible
  // escapes.
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
  EXPECT_NE(added.find("x\\r\\n2026-01-01"), std::string::npos) << added;
  EXPECT_LT(added.size(), 700u);
}

TEST_F(DispatchTest, PathsThatLeaveTheWebRootAnswer404) {
  // This directory also lies outside the web root, and its file has an extension that would be
  // served from inside.
  site.dir.Write("WebRootX/x.css", "outside");
  // The separators and dots are mixed plain and encoded, since the check must hold after decoding.
  // "/demo/.." would resolve to the root itself and is still refused.
  const char* attempts[] = {
      "/../secret.txt",
      "/css/../../secret.txt",
      "/%2e%2e/secret.txt",
      "/css/..%2f..%2fsecret.txt",
      "/css/%2E%2E/%2E%2E/secret.txt",
      "/..%5csecret.txt",
      "/css/%5c..%5c..%5csecret.txt",
      "/%2e%2e/WebRootX/x.css",
      "/demo/..",
      "/%2e%2e",
  };
  for (const char* target : attempts) {
    const TAnswer answer = Dispatch("GET", target);
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.body.find("SECRET"), std::string::npos) << target;
    EXPECT_EQ(answer.body.find("outside"), std::string::npos) << target;
  }
}

TEST_F(DispatchTest, SessionsFollowTheirCookie) {
  const TAnswer first = Dispatch("GET", "/demo/count");
  EXPECT_EQ(first.body, "1");
  const std::string cookie = first.Header("Set-Cookie");
  ASSERT_NE(cookie, "");
  EXPECT_NE(cookie.find("httponly"), std::string::npos);
  // Keeps only name=value, up to the first semicolon, because a client sends a cookie back without
  // its attributes.
  const std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(Dispatch("GET", "/demo/count", {{"Cookie", pair}}).body, "2");
  // Without the cookie a new session begins, so the count starts over at 1.
  EXPECT_EQ(Dispatch("GET", "/demo/count").body, "1");
}

TEST_F(DispatchTest, ControllerOutputOperations) {
  site.WriteWeb("view/demo/data.xml", "<data/>");
  const TAnswer xml = Dispatch("GET", "/demo/xml");
  EXPECT_EQ(xml.content_type, "application/xml; charset=utf-8");
  EXPECT_EQ(xml.body, "<data/>\r\n");
  std::filesystem::remove(site.WebFile("view/demo/data.xml"));
  PageCache().Clear();
  const TAnswer no_xml = Dispatch("GET", "/demo/xml");
  EXPECT_EQ(no_xml.status, 404);
  EXPECT_NE(no_xml.body.find("[ demo/data.xml ] Not Find Page"), std::string::npos);

  site.WriteWeb("files/report.txt", "report");
  const TAnswer file = Dispatch("GET", "/demo/download");
  // A file answer carries the path and not the content, so the path is what gets compared.
  EXPECT_EQ(file.file, site.WebFile("files/report.txt"));
  EXPECT_EQ(file.Header("Content-Disposition"), "attachment;filename=report.txt");
  EXPECT_EQ(Dispatch("GET", "/demo/outside").status, 500);

  EXPECT_EQ(Dispatch("GET", "/demo/ok").body, R"({"code":0,"message":"\u64CD\u4F5C\u6210\u529F"})");
  EXPECT_EQ(Dispatch("GET", "/demo/refused").body, R"({"code":-1,"message":"no"})");
}

// ShowFile confines a relative name to the web root however its separators
// are spelled; a name that stays inside is served from there.
TEST_F(DispatchTest, ShowFileKeepsRelativeNamesInsideTheWebRoot) {
  site.WriteWeb("files/report.txt", "report");
  // Decoded, the second name is a\..\..\secret.txt: one step down and two up, so it ends outside
  // the root. A bare ".." must fail as well, with no path left in the answer.
  for (const char* name : {"..%5Csecret.txt", "a%5C..%5C..%5Csecret.txt", "a/../../secret.txt",
                           "files%5C..%2F..%5Csecret.txt", "files/..%5C%5C..%5Csecret.txt",
                           "%5C..%5Csecret.txt", "..", "files%5C..%5C.."}) {
    const TAnswer answer = Dispatch("GET", std::string("/demo/serve?name=") + name);
    EXPECT_EQ(answer.status, 500) << name;
    EXPECT_EQ(answer.file, "") << name;
  }
  // Doubled, mixed and leading separators must all come out as the same path under the web root.
  for (const char* name : {"files/report.txt", "files%5Creport.txt", "files%5C%5Creport.txt",
                           "%5Cfiles%5Creport.txt", "files//report.txt"}) {
    const TAnswer answer = Dispatch("GET", std::string("/demo/serve?name=") + name);
    EXPECT_EQ(answer.status, 200) << name;
    EXPECT_EQ(answer.file, site.WebFile("files/report.txt")) << name;
  }
}

TEST_F(DispatchTest, ControllerInputOperations) {
  EXPECT_EQ(Dispatch("GET", "/demo/number?n=12").body, "12");
  // The action reads n itself, so a bad or missing value is a failure inside the action and gives
  // 500, whereas a declared parameter such as a of /demo/add gives 400.
  EXPECT_EQ(Dispatch("GET", "/demo/number?n=abc").status, 500);
  EXPECT_EQ(Dispatch("GET", "/demo/number").status, 500);
  const Headers json = {{"Content-Type", "application/json"}};
  // The space after the comma is gone because the array is parsed and written out again, not
  // echoed. Broken JSON and an object both count as no items.
  EXPECT_EQ(Dispatch("POST", "/demo/items", json, "[1, \"a\"]").body, R"(items [1,"a"])");
  EXPECT_EQ(Dispatch("POST", "/demo/items", json, "[1,").body, "none");
  EXPECT_EQ(Dispatch("POST", "/demo/items", json, R"({"a":1})").body, "none");
  // Q wraps the text in single quotes and doubles those inside it.
  EXPECT_EQ(TController::Q("O'Neil"), "'O''Neil'");
}

TEST_F(DispatchTest, RequestSummaryMasksTheToken) {
  TRequestFixture fixture("GET", "/demo/text?q=a+b", {{"Authorization", "Bearer abc.def"}});
  std::string summary;
  TRoute::GetTick("TDemoController", fixture.request, summary);
  EXPECT_EQ(summary.find("abc.def"), std::string::npos);
  EXPECT_NE(summary.find("TDemoController(开始)"), std::string::npos);
  // The plus sign in the query is shown decoded, as a space.
  EXPECT_NE(summary.find("API：    GET  /demo/text?q=a b"), std::string::npos);
}

TEST_F(DispatchTest, UploadsAreStoredUnderTheirNewNames) {
  const std::string boundary = "XyZ";
  using namespace std::string_literals;
  // The s suffix applies to the whole joined literal and keeps its full length; as a plain C
  // string the body would end at the NUL inside the second file.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"a.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\nJPG\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"f2\"; "
      "filename=\"..\\\\dir\\\\b.png\"\r\n\r\nPNG\0bytes\r\n--XyZ--\r\n"s;
  const TAnswer answer =
      Dispatch("POST", "/demo/upload?name=photo",
               {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, body);
  // The new name comes from the query and only the extension from the client's file name, so the
  // directories in the second one have no effect. The second file gets the number 1 to keep the
  // names apart.
  EXPECT_EQ(answer.body, "photo.jpg,photo1.png");
  EXPECT_EQ(site.dir.Read("uploads/photo.jpg"), "JPG");
  EXPECT_EQ(site.dir.Read("uploads/photo1.png"), "PNG\0bytes"s);
  // Without a multipart body there are no files, and the list of names is empty.
  EXPECT_EQ(Dispatch("POST", "/demo/upload?name=photo").body, "");
}

}  // namespace
}  // namespace quorlin
