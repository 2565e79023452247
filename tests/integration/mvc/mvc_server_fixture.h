// A fixture that runs the HTTP server in this process on a free port, with
// the dispatch pipeline as its handler, the test controllers registered and a
// resource base of its own (see unit/view/mvc_site.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/config.h"
#include "http/server.h"
#include "route/dispatch.h"
#include "route/route.h"
#include "session/session_pool.h"
#include "support/http_client.h"
#include "unit/view/mvc_site.h"

namespace quorlin::testing {

// Gives each test a freshly started server and tears it down afterwards. SetUp settles the
// configuration, files and sessions before the server starts; Get and Send then each open a
// connection of their own to the bound port and throw if no answer comes.
class MvcServerTest : public ::testing::Test {
 protected:
  // Runs once per test suite, before its first SetUp.
  static void SetUpTestSuite() { Route().RegisterRoutes(); }

  void SetUp() override {
    EditConfig([](TConfig& config) {
      config.Port = "0";
      config.ThreadCount = 4;
      config.Compress = "";
    });
    site.WriteWeb("css/app.css", "body{}");
    site.WriteWeb("view/demo/greet.html", "hello");
    site.dir.Write("secret.txt", "TOP SECRET");
    // Sessions left in the pool by an earlier test would otherwise carry over.
    SessionPool().delAllSessioin();
    server = std::make_unique<THTTPServer>(DispatchRequest);
    server->Start();
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(server->Action());
  }

  void TearDown() override {
    // Needs a server, so a derived SetUp that skips early must guard its TearDown, as
    // ConcurrencyTest does.
    server->Stop();
    server.reset();
  }

  THttpReply Get(std::string_view target, testing::THeaders headers = {}) {
    THttpConnection connection(server->BoundPort());
    std::optional<THttpReply> reply = connection.Request(BuildRequest("GET", target, headers));
    if (!reply) throw std::runtime_error("no answer for " + std::string(target));
    return *reply;
  }

  THttpReply Send(std::string_view method, std::string_view target, testing::THeaders headers = {},
                  std::string_view body = {}) {
    THttpConnection connection(server->BoundPort());
    std::optional<THttpReply> reply =
        connection.Request(BuildRequest(method, target, headers, body));
    if (!reply) throw std::runtime_error("no answer for " + std::string(target));
    return *reply;
  }

  testing::TMvcSite site;
  std::unique_ptr<THTTPServer> server;
};

}  // namespace quorlin::testing
