// Owners of libcurl handles, for this folder's sources only: an easy handle
// (one transfer at a time, with its connection cache), a header list and a
// multipart body, each freed with the call libcurl asks for.
//
// Thread safety: as libcurl's: a handle belongs to one thread at a time.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace quorlin::net_detail {

struct TCurlEasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct TCurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct TCurlMimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

using TCurlEasy = std::unique_ptr<CURL, TCurlEasyFree>;
using TCurlList = std::unique_ptr<curl_slist, TCurlListFree>;
using TCurlMime = std::unique_ptr<curl_mime, TCurlMimeFree>;

// Appends a line to a header list; throws std::bad_alloc when libcurl cannot.
void AppendHeader(TCurlList& list, const char* line);

}  // namespace quorlin::net_detail
