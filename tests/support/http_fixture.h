// A request and its response built without a server, for unit tests of code
// that works on TRequest and TResponse (controllers, the dispatch pipeline):
//   TRequestFixture get("GET", "/a?x=1");
//   Handle(get.request, get.response);
//   EXPECT_EQ(get.api.StatusCode(), 200);
// `api` shows what would be transmitted: status, header lines, body, Sent().
#pragma once

#include <string>
#include <utility>

#include "http/http_api.h"
#include "http/request.h"
#include "http/response.h"

namespace quorlin::testing {

struct TRequestFixture {
  explicit TRequestFixture(TIncomingRequest incoming)
      : api(std::move(incoming)), request(api), response(request) {}
  TRequestFixture(std::string method, std::string target,
                  std::vector<std::pair<std::string, std::string>> headers = {},
                  std::string body = {}, std::string remote_ip = "127.0.0.1")
      : TRequestFixture(TIncomingRequest{std::move(method), std::move(target), std::move(headers),
                                         std::move(body), std::move(remote_ip)}) {}

  THttpApi api;
  TRequest request;
  TResponse response;
};

}  // namespace quorlin::testing
