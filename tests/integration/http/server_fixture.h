// Runs a THTTPServer object on a free port with a handler of the test's own,
// and removes both when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "config/config.h"
#include "http/server.h"

namespace quorlin::testing {

class ServerTest : public ::testing::Test {
 protected:
  void TearDown() override { server_.reset(); }

  // Starts a server with `handler` on a port the system picks.
  void Serve(TRequestHandler handler, THTTPLimits limits = {}) {
    EditConfig([](TConfig& config) {
      config.Port = "0";
      if (config.ThreadCount == 0) config.ThreadCount = 4;
    });
    server_ = std::make_unique<THTTPServer>(std::move(handler), limits);
    server_->Start();
    ASSERT_TRUE(server_->Action());
    port_ = server_->BoundPort();
  }

  std::unique_ptr<THTTPServer> server_;
  uint16_t port_ = 0;
};

// A handler that answers `text` as plain text.
inline TRequestHandler Answer(std::string text, std::string type = "text/plain") {
  return [text = std::move(text), type = std::move(type)](TRequest&, TResponse& response) {
    response.SetContentType(type);
    response.SetContent(text);
    response.SendResponse();
  };
}

}  // namespace quorlin::testing
