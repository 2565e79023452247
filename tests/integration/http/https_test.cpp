// HTTPS served by the real executable (Server.Https): the protocols, ciphers
// and ALPN it offers as seen by curl and openssl s_client, the certificate read
// again on "config reload" and SIGHUP without dropping open connections, bad
// files refused (at a reload: the old pair stays; at the start: a start
// error), plain HTTP redirected or served, limits and the handshake timeout.
// Certificates are made for each test by the openssl command.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/random.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace quorlin::testing {
namespace {

using std::chrono::milliseconds;

// Runs a shell command line (the test's own fixed text and temporary paths)
// with no input; returns its standard output and error together.
std::string Shell(const std::string& command, int* status = nullptr) {
  return RunProgram({"sh", "-c", command + " </dev/null 2>&1"}, status);
}

// A test CA and server certificates it signs for 127.0.0.1 and localhost,
// each with a common name of its own.
class TCertificates {
 public:
  TCertificates() {
    dir_.Write("san.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=quorlin-test-ca -keyout ca.key -out ca.pem");
  }

  // Writes NAME.pem (the chain: the certificate, then the CA) and NAME.key.
  void Make(const std::string& name) {
    Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
        " -keyout " + name + ".key -out " + name + ".csr");
    Run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
        " -extfile san.cnf -out " + name + ".crt");
    dir_.Write(name + ".pem", dir_.Read(name + ".crt") + dir_.Read("ca.pem"));
  }

  std::string Path(const std::string& file) const { return dir_.path() + file; }
  // Copies `from` to `to` (in this folder) at once, as an operator replacing a file would.
  void Copy(const std::string& from, const std::string& to) const {
    dir_.Write(to, dir_.Read(from));
  }
  void Write(const std::string& file, const std::string& text) const { dir_.Write(file, text); }

 private:
  void Run(const std::string& command) {
    int status = -1;
    const std::string output = Shell("cd " + dir_.path() + " && " + command, &status);
    ASSERT_EQ(status, 0) << command << "\n" << output;
  }

  TempDir dir_;
};

// One TLS connection from this process that trusts only the test CA.
class TTlsClient {
 public:
  TTlsClient(uint16_t port, const std::string& ca_file) {
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    connected_ = SSL_connect(ssl_) == 1;
  }
  ~TTlsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(context_);
  }
  TTlsClient(const TTlsClient&) = delete;
  TTlsClient& operator=(const TTlsClient&) = delete;

  bool Connected() const { return connected_; }

  // The common name of the certificate the server showed.
  std::string PeerName() const {
    X509* certificate = SSL_get1_peer_certificate(ssl_);
    if (certificate == nullptr) return "";
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                              sizeof(name));
    X509_free(certificate);
    return name;
  }

  // Sends a request and reads one answer with a Content-Length.
  std::optional<THttpReply> Request(const std::string& raw) {
    if (!Send(raw)) return std::nullopt;
    return Read();
  }

  bool Send(const std::string& raw) {
    return connected_ && SSL_write(ssl_, raw.data(), static_cast<int>(raw.size())) > 0;
  }

  // Reads one answer with a Content-Length.
  std::optional<THttpReply> Read() {
    size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Receive()) return std::nullopt;
    }
    THttpReply reply;
    reply.status = std::stoi(pending_.substr(9, 3));
    size_t line = pending_.find("\r\n") + 2;
    size_t length = 0;
    while (line < head_end) {
      const size_t end = pending_.find("\r\n", line);
      const std::string field = pending_.substr(line, end - line);
      const size_t colon = field.find(':');
      reply.headers.emplace_back(field.substr(0, colon), field.substr(colon + 2));
      if (reply.headers.back().first == "Content-Length") {
        length = std::stoul(reply.headers.back().second);
      }
      line = end + 2;
    }
    while (pending_.size() < head_end + 4 + length) {
      if (!Receive()) return std::nullopt;
    }
    reply.body = pending_.substr(head_end + 4, length);
    pending_.erase(0, head_end + 4 + length);
    return reply;
  }

 private:
  bool Receive() {
    char bytes[16384];
    const int received = SSL_read(ssl_, bytes, sizeof(bytes));
    if (received <= 0) return false;
    pending_.append(bytes, static_cast<size_t>(received));
    return true;
  }

  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A server with HTTPS on a port of its own, serving `first` of `certificates`.
class HttpsTest : public ::testing::Test {
 protected:
  HttpsTest() { certificates_.Make("first"); }

  // With a `key` other than first.key the server is expected not to start.
  std::unique_ptr<TServerProcess> StartServer(const std::string& plain_http = "redirect",
                                              const std::string& front_end = "--service",
                                              const std::string& key = "first.key") {
    const bool wait = key == "first.key";
    https_port_ = FindFreePort();
    TServerProcess::TOptions options;
    options.front_end = front_end;
    options.wait_until_answering = wait;
    options.prepare_site = [](const TempDir& base) {
      std::string big(3 * 1024 * 1024 + 17, '\0');
      for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i * 7 % 26);
      base.Write("WebRoot/static/big.txt", big);
    };
    options.edit_config = [&](TJsonValue& config) {
      // A title of its own: the console's one-instance guard is per title.
      *config.Find("AppTitle") = TJsonValue::String("https-" + TTool::GetGUID());
      TJsonValue* server = config.Find("Server");
      *server->Find("MaxBodySize") = TJsonValue::Number("2000");
      TJsonValue https = TJsonValue::Object();
      https.Add("Enabled", TJsonValue::Bool(true));
      https.Add("Port", TJsonValue::String(std::to_string(https_port_)));
      https.Add("CertificateChainFile", TJsonValue::String(certificates_.Path("chain.pem")));
      https.Add("KeyFile", TJsonValue::String(certificates_.Path("chain.key")));
      https.Add("PlainHttp", TJsonValue::String(plain_http));
      https.Add("HandshakeTimeoutSeconds", TJsonValue::Number("1"));
      if (TJsonValue* shipped = server->Find("Https")) {
        *shipped = std::move(https);
      } else {
        server->Add("Https", std::move(https));
      }
    };
    certificates_.Copy("first.pem", "chain.pem");
    certificates_.Copy(key, "chain.key");
    auto server = std::make_unique<TServerProcess>(options);
    if (wait) {
      EXPECT_TRUE(PortAccepts(https_port_)) << server->Output();
    }
    return server;
  }

  // The name on the certificate a new connection sees ("" when none).
  std::string NameSeenByNewConnection() {
    TTlsClient client(https_port_, certificates_.Path("ca.pem"));
    return client.Connected() ? client.PeerName() : "";
  }

  // s_client against the HTTPS port with `arguments`.
  std::string SClient(const std::string& arguments) {
    return Shell("openssl s_client -connect 127.0.0.1:" + std::to_string(https_port_) +
                 " -CAfile " + certificates_.Path("ca.pem") + " " + arguments);
  }

  TCertificates certificates_;
  uint16_t https_port_ = 0;
};

TEST_F(HttpsTest, OffersTls12And13WithModernCiphersAndAlpn) {
  auto server = StartServer();
  const std::string base = "https://127.0.0.1:" + std::to_string(https_port_);
  const std::string curl = "curl -sS -i --cacert " + certificates_.Path("ca.pem") + " ";
  const std::string page = Shell(curl + base + "/");
  EXPECT_NE(page.find("HTTP/1.1 200"), std::string::npos) << page;
  // The session cookie of a page served over HTTPS is Secure.
  EXPECT_NE(page.find("; secure"), std::string::npos) << page;

  const struct {
    const char* arguments;
    const char* expected;
  } cases[] = {
      {"", "New, TLSv1.3"},
      {"-tls1_2", "New, TLSv1.2, Cipher is ECDHE-"},
      {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-CHACHA20-POLY1305",
       "Cipher is ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"-alpn h2,http/1.1", "ALPN protocol: http/1.1"},
      {"-alpn h2", "No ALPN negotiated"},
      // The client could speak these; the server refuses them.
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", "alert protocol version"},
      {"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA",
       "alert handshake failure"},
  };
  for (const auto& [arguments, expected] : cases) {
    const std::string output = SClient(arguments);
    EXPECT_NE(output.find(expected), std::string::npos) << arguments << "\n" << output;
  }

  // Sessions resume from tickets, in both versions.
  for (const std::string version : {"-tls1_3", "-tls1_2"}) {
    const std::string session = certificates_.Path("session" + version);
    // The TLS 1.3 ticket comes after the handshake: s_client waits for it a moment.
    Shell("(sleep 0.5 | openssl s_client -connect 127.0.0.1:" + std::to_string(https_port_) +
          " -CAfile " + certificates_.Path("ca.pem") + " " + version + " -sess_out " + session +
          ")");
    const std::string resumed = SClient(version + " -sess_in " + session);
    EXPECT_NE(resumed.find("Reused, TLSv1."), std::string::npos) << version << "\n" << resumed;
  }
  // A TLS 1.3 ticket is used once: a resumed connection hands out a new one,
  // so a client that reconnects again resumes again.
  std::string session = certificates_.Path("session-chain-0");
  Shell("(sleep 0.5 | openssl s_client -connect 127.0.0.1:" + std::to_string(https_port_) +
        " -CAfile " + certificates_.Path("ca.pem") + " -tls1_3 -sess_out " + session + ")");
  for (int link = 1; link <= 2; ++link) {
    const std::string next = certificates_.Path("session-chain-" + std::to_string(link));
    const std::string resumed =
        Shell("(sleep 0.5 | openssl s_client -connect 127.0.0.1:" + std::to_string(https_port_) +
              " -CAfile " + certificates_.Path("ca.pem") + " -tls1_3 -sess_in " + session +
              " -sess_out " + next + ")");
    EXPECT_NE(resumed.find("Reused, TLSv1.3"), std::string::npos) << link << "\n" << resumed;
    session = next;
  }

  // The limits of plain HTTP hold on HTTPS too.
  TTlsClient client(https_port_, certificates_.Path("ca.pem"));
  ASSERT_TRUE(client.Connected());
  const auto too_big = client.Request(BuildRequest("POST", "/", {}, std::string(2001, 'x')));
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->status, 413);
}

TEST_F(HttpsTest, ConfigReloadServesTheNewCertificateWhileOpenConnectionsFinish) {
  auto server = StartServer("redirect", "--console");
  ASSERT_TRUE(server->WaitForOutput("input 'q:' Close Server\n")) << server->Output();
  TTlsClient open(https_port_, certificates_.Path("ca.pem"));
  ASSERT_TRUE(open.Connected());
  const auto before = open.Request(Get("/"));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);

  certificates_.Make("second");
  certificates_.Copy("second.pem", "chain.pem");
  certificates_.Copy("second.key", "chain.key");
  const size_t from = server->Output().size();
  ASSERT_TRUE(server->Input("config reload\n"));
  ASSERT_TRUE(server->WaitForOutput("config.json applied", from)) << server->Output();

  EXPECT_EQ(NameSeenByNewConnection(), "second");
  // The connection opened before goes on with the certificate it began with.
  const auto after = open.Request(Get("/"));
  ASSERT_TRUE(after) << server->LogText();
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(open.PeerName(), "first");
}

TEST_F(HttpsTest, UnusableFilesAreRefusedAtReloadAndTheOldPairStays) {
  auto server = StartServer();
  certificates_.Make("other");
  const struct {
    const char* label;
    const char* chain;  // copied to chain.pem
    const char* key;    // copied to chain.key; nullptr: the key file is removed
    const char* logged;
  } cases[] = {
      {"a key of another certificate", "first.pem", "other.key", "does not match the certificate"},
      {"a certificate of another key", "other.pem", "first.key", "does not match the certificate"},
      {"a key file of garbage", "first.pem", "garbage", "no usable private key"},
      {"a chain file of garbage", "garbage", "first.key", "no usable certificate chain"},
      {"no key file", "first.pem", nullptr, "cannot read the key file"},
  };
  certificates_.Write("garbage", "-----BEGIN PRIVATE KEY-----\nnot a key\n");
  for (const auto& [label, chain, key, logged] : cases) {
    certificates_.Copy(chain, "chain.pem");
    if (key != nullptr) {
      certificates_.Copy(key, "chain.key");
    } else {
      std::filesystem::remove(certificates_.Path("chain.key"));
    }
    const size_t from = server->LogText().size();
    ASSERT_EQ(::kill(server->pid(), SIGHUP), 0);
    std::string added;
    for (int i = 0; i < 100 && added.find("Server.Https") == std::string::npos; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
      added = server->LogText().substr(from);
    }
    EXPECT_NE(added.find(logged), std::string::npos) << label << "\n" << added;
    EXPECT_NE(added.find("the certificate in use stays"), std::string::npos) << label;
    EXPECT_EQ(NameSeenByNewConnection(), "first") << label;
  }
  // A sound pair is taken at the next SIGHUP.
  certificates_.Copy("other.pem", "chain.pem");
  certificates_.Copy("other.key", "chain.key");
  ASSERT_EQ(::kill(server->pid(), SIGHUP), 0);
  std::string seen;
  for (int i = 0; i < 100 && seen != "other"; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    seen = NameSeenByNewConnection();
  }
  EXPECT_EQ(seen, "other") << server->LogText();
}

TEST_F(HttpsTest, AMismatchedPairIsAStartError) {
  certificates_.Make("other");
  auto server = StartServer("redirect", "--service", "other.key");
  const std::optional<int> exit_status = server->WaitForExit(std::chrono::seconds(20));
  ASSERT_TRUE(exit_status) << server->Output();
  EXPECT_NE(*exit_status, 0);
  EXPECT_NE(server->LogText().find("服务启动失败：Server.Https: the key in"), std::string::npos)
      << server->LogText();
}

// Answers larger than a record, several requests in one write, and a kept-alive
// connection left idle long enough to give its read buffer back.
TEST_F(HttpsTest, CarriesLargeAnswersPipelinedRequestsAndIdleConnections) {
  auto server = StartServer();
  const std::string big = "https://127.0.0.1:" + std::to_string(https_port_) + "/static/big.txt";
  int status = -1;
  const std::string sums =
      Shell("curl -sS --cacert " + certificates_.Path("ca.pem") + " " + big +
                " | sha256sum; sha256sum " + server->base() + "WebRoot/static/big.txt",
            &status);
  ASSERT_EQ(status, 0) << sums;
  const size_t second_line = sums.find('\n') + 1;
  EXPECT_EQ(sums.substr(0, 64), sums.substr(second_line, 64)) << sums;

  TTlsClient client(https_port_, certificates_.Path("ca.pem"));
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(
      client.Send(Get("/static/css/quorlin.css") + Get("/no-such-page") + Get("/static/big.txt")));
  for (const int expected : {200, 404, 200}) {
    const auto reply = client.Read();
    ASSERT_TRUE(reply) << expected;
    EXPECT_EQ(reply->status, expected);
  }
  std::this_thread::sleep_for(milliseconds(700));  // idle for more than a tick
  const auto later = client.Request(Get("/static/css/quorlin.css"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
}

TEST_F(HttpsTest, PlainHttpRedirectsOrServesAsConfigured) {
  for (const std::string mode : {"redirect", "serve"}) {
    auto server = StartServer(mode);
    const std::string https_port = std::to_string(https_port_);
    const struct {
      const char* host;
      std::string location;
    } cases[] = {
        {"localhost:1234", "https://localhost:" + https_port + "/user/index?a=1&b=%20"},
        {"[::1]:1234", "https://[::1]:" + https_port + "/user/index?a=1&b=%20"},
        {"example.test", "https://example.test:" + https_port + "/user/index?a=1&b=%20"},
    };
    for (const auto& [host, location] : cases) {
      const auto reply =
          Fetch(server->port(), "POST", "/user/index?a=1&b=%20", {{"Host", host}}, "x=1");
      ASSERT_TRUE(reply) << mode << " " << host;
      if (mode == "redirect") {
        EXPECT_EQ(reply->status, 308) << host;
        EXPECT_EQ(reply->Header("Location"), location) << host;
      } else {
        EXPECT_NE(reply->status, 308) << host;
        EXPECT_EQ(reply->Header("Location"), "") << host;
        // Plain HTTP is not HTTPS: its session cookie is not Secure.
        EXPECT_EQ(reply->Header("Set-Cookie").find("; secure"), std::string::npos);
      }
    }
    if (mode == "redirect") {
      // An HTTP/1.0 request names no host: the address it connected to stands in.
      THttpConnection connection(server->port());
      const auto reply = connection.Request("GET /user/index HTTP/1.0\r\n\r\n");
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->Header("Location"), "https://127.0.0.1:" + https_port + "/user/index");
    }
  }
}

TEST_F(HttpsTest, AClientThatNeverSaysHelloIsClosedAfterTheHandshakeTimeout) {
  auto server = StartServer();
  const auto start = std::chrono::steady_clock::now();
  THttpConnection silent(https_port_);
  EXPECT_TRUE(silent.WaitForClose(std::chrono::seconds(5)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(900));  // HandshakeTimeoutSeconds is 1
  EXPECT_LT(waited, milliseconds(3000));
  // A client that begins a handshake and stalls halfway is closed the same way.
  THttpConnection stalled(https_port_);
  ASSERT_TRUE(stalled.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));
  EXPECT_TRUE(stalled.WaitForClose(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quorlin::testing
