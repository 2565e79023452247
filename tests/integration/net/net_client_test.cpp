// The outbound HTTP client against real peers on 127.0.0.1: the test build of
// the server (quorlin_net_test_server, whose /test/ controller echoes what it
// received and sets the session cookie on request), nginx with a certificate
// from a CA made here with openssl, and a socket that accepts and never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "net/net.h"
#include "net/net_syn.h"
#include "support/http_client.h"
#include "support/nginx_process.h"
#include "support/server_process.h"

namespace quorlin::testing {
namespace {

// The headers the echo reports back.
constexpr char kEchoHeaders[] =
    "h=User-Agent,Content-Type,Expect,Cookie,Authorization,X-Trace,"
    "X-Good,Injected";

// A TCP socket on 127.0.0.1 that listens and never answers: the kernel accepts
// connections into its backlog, nothing reads or writes them.
class TSilentPeer {
 public:
  TSilentPeer() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket_.valid() ||
        ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_.get(), 16) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  TUniqueFd socket_;
  uint16_t port_ = 0;
};

TJsonValue Json(const std::string& text) {
  TJsonValue value;
  EXPECT_TRUE(ParseJson(text, value)) << "not JSON: " << text.substr(0, 200);
  return value;
}

std::string Member(const TJsonValue& object, std::string_view name) {
  const TJsonValue* member = object.Find(name);
  return member != nullptr ? member->ValueText() : "<absent>";
}

std::string Header(const TJsonValue& echo, std::string_view name) {
  const TJsonValue* headers = echo.Find("headers");
  return headers != nullptr ? Member(*headers, name) : "<no headers>";
}

// Runs one TNetSyn request and waits for its callback.
struct TSynResult {
  TResParam outcome;
  std::thread::id callback_thread;
};

TSynResult RunSyn(const TReqParam& request, bool isSyn) {
  std::promise<TSynResult> done;
  TNetSyn::Create(
      request,
      [&done](const TResParam& outcome) {
        done.set_value({outcome, std::this_thread::get_id()});
      },
      isSyn);
  auto result = done.get_future();
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    throw std::runtime_error("the callback did not come");
  }
  return result.get();
}

class NetClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TServerProcess::TOptions options;
    options.executable = QUORLIN_NET_TEST_SERVER;
    // The server's own sessions use another cookie, so that __guid_session
    // comes only when the echo is asked for it.
    options.edit_config = [](TJsonValue& config) {
      if (TJsonValue* name = config.Find("Config")->Find("sessoin_name")) {
        *name = TJsonValue::String("server_session");
      }
    };
    server_ = new TServerProcess(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::string Url(std::string_view path_and_query) {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path_and_query);
  }
  static std::string EchoUrl(std::string_view query = {}) {
    std::string url = Url("/test/echo?") + kEchoHeaders;
    if (!query.empty()) url += "&" + std::string(query);
    return url;
  }

  static TServerProcess* server_;
};

TServerProcess* NetClientTest::server_ = nullptr;

TEST_F(NetClientTest, GetSendsItsHeadersAndFollowsTheSessionCookie) {
  TNet net;
  net.heads["X-Trace"] = "t-1";
  const TJsonValue first = Json(net.Get(EchoUrl("session=ABC123")));
  EXPECT_EQ(net.StatusCode(), 200);
  EXPECT_EQ(Member(first, "method"), "GET");
  EXPECT_EQ(Header(first, "User-Agent"),
            "User-Agent:Mozilla/4.0(compatible;MSIE7.0;WindowsNT5.1;360SE)");
  EXPECT_EQ(Header(first, "X-Trace"), "t-1");
  EXPECT_EQ(net.SessionID, "ABC123");

  // A response without the cookie clears it.
  const TJsonValue second = Json(net.Get(EchoUrl()));
  EXPECT_EQ(Member(second, "method"), "GET");
  EXPECT_EQ(net.SessionID, "");
}

TEST_F(NetClientTest, PostSendsTheBodyAsItIs) {
  // Over 1 MB: a client that waited for "100 Continue" would stall here.
  std::string body = "名字=张三&note=";
  while (body.size() < (1 << 20) + 10) body += "a&b=%41+{}";
  TNet net;
  const TJsonValue echo = Json(net.Post(EchoUrl(), body));
  EXPECT_EQ(Member(echo, "method"), "POST");
  EXPECT_TRUE(Member(echo, "body") == body) << "the body changed on the way";
  EXPECT_EQ(Header(echo, "Content-Type"), "");
  EXPECT_EQ(Header(echo, "Expect"), "");

  net.heads["Content-Type"] = "application/json; charset=utf-8";
  const TJsonValue typed = Json(net.Post(EchoUrl(), R"({"a":"值"})"));
  EXPECT_EQ(Header(typed, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(Member(typed, "body"), R"({"a":"值"})");
}

TEST_F(NetClientTest, PostMediaSendsTheFileByteForByte) {
  TempDir dir;
  std::string bytes;
  for (size_t i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7 + i / 256) % 256);
  bytes += "\r\n--boundary--\r\n";  // text a multipart body must not be cut at
  dir.Write("report 1.bin", bytes);

  TNet net;
  net.heads["Content-Type"] = "application/json";  // the multipart type must win
  const TJsonValue echo = Json(net.PostMedia(EchoUrl(), dir.path() + "report 1.bin"));
  EXPECT_EQ(Member(echo, "method"), "POST");
  const TJsonValue* files = echo.Find("files");
  ASSERT_TRUE(files != nullptr && files->size() == 1) << echo.ToJson().substr(0, 300);
  const TJsonValue& part = files->items().front();
  EXPECT_EQ(Member(part, "field"), "fileName");
  EXPECT_EQ(Member(part, "name"), "report 1.bin");
  std::string received;
  ASSERT_TRUE(TTool::Base64DecodeBytes(Member(part, "base64"), received));
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes) << "the file changed on the way";
}

// Calls that cannot be made return "" without a response and without throwing.
TEST_F(NetClientTest, CallsThatCannotBeMadeReturnEmptyText) {
  TempDir dir;
  const std::string refused = "http://127.0.0.1:" + std::to_string(FindFreePort()) + "/";
  struct Case {
    const char* name;
    std::function<std::string(TNet&)> call;
    bool reason;  // LastError says why
  };
  const Case cases[] = {
      {"blank URL", [](TNet& net) { return net.Get(" \t "); }, false},
      {"blank URL, POST", [](TNet& net) { return net.Post("", "a=1"); }, false},
      {"no such file",
       [&](TNet& net) { return net.PostMedia(EchoUrl(), dir.path() + "missing.bin"); }, true},
      {"a folder", [&](TNet& net) { return net.PostMedia(EchoUrl(), dir.path()); }, true},
      {"file scheme", [](TNet& net) { return net.Get("file:///etc/hostname"); }, true},
      {"ftp scheme", [](TNet& net) { return net.Get("ftp://127.0.0.1/"); }, true},
      {"connection refused", [&](TNet& net) { return net.Get(refused); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNet net;
    net.SessionID = "kept";
    EXPECT_EQ(c.call(net), "");
    EXPECT_EQ(net.StatusCode(), 0);
    EXPECT_EQ(!net.LastError().empty(), c.reason) << net.LastError();
    EXPECT_EQ(net.SessionID, "kept");  // no response, nothing to clear it
  }
}

TEST_F(NetClientTest, HeaderTextThatWouldSplitTheHeadIsNotSent) {
  TNet net;
  net.heads["X-Trace"] = "a\r\nInjected: yes";
  net.heads["Bad Name"] = "v";
  net.heads["Injected: yes\r\nX"] = "v";
  net.heads["X-Good"] = "ok";
  const TJsonValue echo = Json(net.Get(EchoUrl()));
  EXPECT_EQ(Header(echo, "Injected"), "");
  EXPECT_EQ(Header(echo, "X-Trace"), "");
  EXPECT_EQ(Header(echo, "X-Good"), "ok");
}

// Redirects are followed to http(s) only; the session cookie set on the way
// counts; a POST answered with 302 goes on as a GET.
TEST_F(NetClientTest, FollowsRedirectsOverHttpOnly) {
  TNet net;
  const TJsonValue echo = Json(net.Post(Url("/test/moved?session=R1&to=/test/echo"), "a=1"));
  EXPECT_EQ(net.StatusCode(), 200);
  EXPECT_EQ(Member(echo, "method"), "GET");
  EXPECT_EQ(net.SessionID, "R1");

  EXPECT_EQ(net.Get(Url("/test/moved?to=file:///etc/hostname")), "");
  EXPECT_NE(net.LastError(), "");
}

// Credentials in `heads` go on to the same host only: "localhost" names the
// same server as 127.0.0.1, but as another host.
TEST_F(NetClientTest, RedirectsCarryCredentialsToTheSameHostOnly) {
  TNet net;
  net.heads["Authorization"] = "Bearer secret";
  net.heads["Cookie"] = "__guid_session=S";
  const std::string echo = "%2Ftest%2Fecho%3Fh%3DAuthorization%2CCookie";
  const TJsonValue same = Json(net.Get(Url("/test/moved?to=" + echo)));
  EXPECT_EQ(Header(same, "Authorization"), "Bearer secret");
  EXPECT_EQ(Header(same, "Cookie"), "__guid_session=S");

  const std::string other_host =
      "http%3A%2F%2Flocalhost%3A" + std::to_string(server_->port()) + echo;
  const TJsonValue other = Json(net.Get(Url("/test/moved?to=" + other_host)));
  EXPECT_EQ(Member(other, "method"), "GET");
  EXPECT_EQ(Header(other, "Authorization"), "");
  EXPECT_EQ(Header(other, "Cookie"), "");
}

TEST_F(NetClientTest, SynRequestCarriesTheSessionAndAuthorization) {
  TReqParam request;
  request.Init();
  request.URL = EchoUrl("session=NEW");
  request.Method = TNetMethod::sPost;
  request.PostParams = "a=1";
  request.SessionID = "OLD";
  request.Authorization = "Bearer t0k3n";
  const TSynResult result = RunSyn(request, true);
  // Without a main-thread runner the callback runs on the request's thread.
  EXPECT_NE(result.callback_thread, std::this_thread::get_id());
  const TResParam& outcome = result.outcome;
  EXPECT_TRUE(outcome.isOK);
  EXPECT_EQ(outcome.StatCode, 200);
  EXPECT_EQ(outcome.Message_, "请求成功");
  EXPECT_EQ(outcome.SessionID, "NEW");
  const TJsonValue echo = Json(outcome.Body);
  EXPECT_EQ(Member(echo, "method"), "POST");
  EXPECT_EQ(Member(echo, "body"), "a=1");
  EXPECT_EQ(Header(echo, "Cookie"), "__guid_session=OLD");
  EXPECT_EQ(Header(echo, "Authorization"), "Bearer t0k3n");
}

TEST_F(NetClientTest, SynFileRequestSendsTheFile) {
  TempDir dir;
  dir.Write("a.txt", "file text");
  TReqParam request;
  request.URL = EchoUrl();
  request.Method = TNetMethod::sPostFile;
  request.FileName = dir.path() + "a.txt";
  const TSynResult result = RunSyn(request, false);
  EXPECT_EQ(result.callback_thread, std::this_thread::get_id());
  ASSERT_TRUE(result.outcome.isOK) << result.outcome.Message_;
  const TJsonValue echo = Json(result.outcome.Body);  // kept: `files` points into it
  const TJsonValue* files = echo.Find("files");
  ASSERT_TRUE(files != nullptr && files->size() == 1);
  EXPECT_EQ(Member(files->items().front(), "base64"), TTool::Base64EncodeBytes("file text"));
}

TEST_F(NetClientTest, AnEmptyAnswerIsNoAnswer) {
  TNet net;
  EXPECT_EQ(net.Get(Url("/test/blank")), "");
  EXPECT_EQ(net.StatusCode(), 200);  // a response, just an empty one

  TReqParam request;
  request.URL = Url("/test/blank");
  const TResParam outcome = RunSyn(request, true).outcome;
  EXPECT_FALSE(outcome.isOK);
  EXPECT_EQ(outcome.StatCode, 404);
  EXPECT_EQ(outcome.Message_, "网络链接异常！");
  EXPECT_EQ(outcome.Body, "");
}

TEST_F(NetClientTest, APeerThatNeverAnswersTimesOutInAboutFiveSeconds) {
  TSilentPeer peer;
  TReqParam request;
  request.URL = peer.Url();
  const auto start = std::chrono::steady_clock::now();
  const TResParam outcome = RunSyn(request, true).outcome;
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.StatCode, 404);
  EXPECT_EQ(outcome.Message_, "网络链接异常！");
  EXPECT_GE(waited, std::chrono::seconds(4));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// The process may end while a request waits for a silent peer: the transfer is
// cut short, the callback still comes, and the exit finds the log writer and
// the other process-wide objects still there. (No fixture: the death test's
// child runs the test again from the start.)
TEST(NetSynExitTest, ExitWaitsForARunningRequestAndItsCallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TSilentPeer peer;
        TReqParam request;
        request.URL = peer.Url();
        TNetSyn::Create(
            request,
            [](const TResParam& outcome) {
              QueueLog("callback after exit began");
              std::fprintf(stderr, "callback %d\n", outcome.StatCode);
            },
            true);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "callback 404");
}

// ---- HTTPS against nginx.

// A CA and a certificate it signed for the name "localhost" only.
void MakeCertificates(const TempDir& dir) {
  const std::string d = dir.path();
  dir.Write("server.ext",
            "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
            "extendedKeyUsage=serverAuth\n");
  const std::vector<std::vector<std::string>> commands = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj",
       "/CN=Quorlin Test CA"},
      {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", d + "server.key", "-out", d + "server.csr", "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey",
       d + "ca.key", "-set_serial", "2", "-days", "2", "-extfile", d + "server.ext", "-out",
       d + "server.pem"},
  };
  for (const auto& command : commands) {
    int status = -1;
    RunProgram(command, &status);
    if (status != 0) throw std::runtime_error("openssl failed: " + command[1]);
  }
}

class NetTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new TNginxProcess([](const TempDir& dir, uint16_t port) {
      MakeCertificates(dir);
      const std::string d = dir.path();
      return "server {\n"
             "  listen 127.0.0.1:" +
             std::to_string(port) +
             " ssl;\n"
             "  ssl_certificate " +
             d +
             "server.pem;\n"
             "  ssl_certificate_key " +
             d +
             "server.key;\n"
             "  keepalive_requests 10000;\n"
             "  location = /connection { return 200 \"$connection\"; }\n"
             "  location / { return 200 \"hello over TLS\"; }\n"
             "}\n";
    });
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }

  static std::string Url(std::string_view host, std::string_view path = "/") {
    return "https://" + std::string(host) + ":" + std::to_string(nginx_->port()) +
           std::string(path);
  }
  static std::string CA() { return nginx_->dir() + "ca.pem"; }

  static TNginxProcess* nginx_;
};

TNginxProcess* NetTlsTest::nginx_ = nullptr;

TEST_F(NetTlsTest, VerifiesThePeersCertificateAndName) {
  struct Case {
    const char* name;
    bool with_ca;
    const char* host;
    const char* answer;
  };
  const Case cases[] = {
      {"unknown CA", false, "localhost", ""},
      {"trusted CA", true, "localhost", "hello over TLS"},
      {"name not in the certificate", true, "127.0.0.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNet net;
    if (c.with_ca) net.CAFile = CA();
    EXPECT_EQ(net.Get(Url(c.host)), c.answer) << net.LastError();
    EXPECT_EQ(net.LastError().empty(), *c.answer != '\0') << net.LastError();
  }
}

// nginx numbers its connections: one TNet makes one, another TNet its own.
TEST_F(NetTlsTest, OneNetKeepsItsConnectionAlive) {
  TNet net;
  net.CAFile = CA();
  const std::string first = net.Get(Url("localhost", "/connection"));
  ASSERT_NE(first, "") << net.LastError();
  EXPECT_EQ(net.Get(Url("localhost", "/connection")), first);
  EXPECT_EQ(net.Get(Url("localhost", "/connection")), first);

  TNet other;
  other.CAFile = CA();
  const std::string second = other.Get(Url("localhost", "/connection"));
  ASSERT_NE(second, "") << other.LastError();
  EXPECT_NE(second, first);
}

}  // namespace
}  // namespace quorlin::testing
