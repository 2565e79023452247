#include "net/net.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>

#include "common/log.h"
#include "net/curl_handles.h"
#include "common/text_lists.h"

namespace quorlin {

namespace net_detail {

void AppendHeader(TCurlList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) throw std::bad_alloc();
  static_cast<void>(list.release());  // `grown` is the same list, now one longer
  list.reset(grown);
}

}  // namespace net_detail

namespace {

using net_detail::AppendHeader;
using net_detail::TCurlEasy;
using net_detail::TCurlList;
using net_detail::TCurlMime;

constexpr long kConnectTimeoutMs = 1000;
// The response time-out: the peer may stay silent this long (libcurl counts it
// as an average of less than one byte per second over that many seconds).
constexpr long kSilenceLimitSeconds = 5;
constexpr long kMaxRedirects = 5;
constexpr char kUserAgent[] = "User-Agent:Mozilla/4.0(compatible;MSIE7.0;WindowsNT5.1;360SE)";
constexpr char kSchemes[] = "http,https";

std::atomic<bool> stop_all_transfers{false};

// A header name is a token of RFC 9110: visible ASCII without separators.
bool IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) {
      return false;
    }
  }
  return true;
}

// A value must not end the header line early (the rest would become headers
// or a request of its own).
bool IsHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// The easy handle and what one request needs while it runs. The header list
// and the multipart body stay alive until the next request resets the handle,
// and are declared before it so that they outlive its clean-up.
struct TNet::TTransfer {
  TCurlList headers;
  TCurlMime mime;
  TCurlEasy easy;
  char error[CURL_ERROR_SIZE] = {};
  std::string body;
  std::string session_id;
  bool session_set = false;          // some response of this request set the cookie
  bool response_has_cookie = false;  // the current response set it already
  bool out_of_memory = false;        // a callback could not keep what it received

  TTransfer() {
    InitNetLibrary();
    easy.reset(curl_easy_init());
    if (!easy) throw std::runtime_error("libcurl could not make a transfer handle");
  }

  // The next request starts from libcurl's defaults; live connections stay.
  void Reset() {
    curl_easy_reset(easy.get());
    headers.reset();
    mime.reset();
    error[0] = '\0';
    body.clear();
    session_id.clear();
    session_set = false;
    response_has_cookie = false;
    out_of_memory = false;
  }

  // libcurl calls these from inside curl_easy_perform; an exception must not
  // cross it, so a failure is noted (and logged once the call has returned)
  // and reported by returning a count libcurl rejects: it then ends the
  // transfer with a write error.
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<TTransfer*>(self);
    try {
      transfer->body.append(data, size * count);
      return size * count;
    } catch (const std::bad_alloc&) {
      transfer->out_of_memory = true;
      return 0;
    }
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<TTransfer*>(self);
    try {
      transfer->TakeHeaderLine(std::string_view(data, size * count));
      return size * count;
    } catch (const std::bad_alloc&) {
      transfer->out_of_memory = true;
      return 0;
    }
  }

  static int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return stop_all_transfers.load(std::memory_order_relaxed) ? 1 : 0;
  }

  void TakeHeaderLine(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect or an interim 1xx): only its body counts.
      body.clear();
      response_has_cookie = false;
      return;
    }
    constexpr std::string_view kSetCookie = "set-cookie:";
    if (!SameText(line.substr(0, kSetCookie.size()), kSetCookie)) return;
    const std::string_view cookie = line.substr(kSetCookie.size());
    const size_t equals = cookie.find('=');
    if (equals == std::string_view::npos) return;
    if (TrimText(cookie.substr(0, equals)) != kNetSessionCookie || response_has_cookie) return;
    const std::string_view rest = cookie.substr(equals + 1);
    session_id = TrimText(rest.substr(0, rest.find(';')));
    session_set = true;
    response_has_cookie = true;
  }
};

TNet::TNet() : transfer_(std::make_unique<TTransfer>()) {}
TNet::~TNet() = default;

INet NewNet() {
  return std::make_shared<TNet>();
}

void InitNetLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl could not be initialised");
    }
  });
}

void StopAllNetTransfers() {
  stop_all_transfers.store(true);
}

std::string TNet::Post(std::string_view URL, std::string_view params) {
  return Perform(URL, TMethod::kPost, params);
}

std::string TNet::PostMedia(std::string_view URL, std::string_view filepath) {
  return Perform(URL, TMethod::kPostFile, filepath);
}

std::string TNet::Get(std::string_view URL) {
  return Perform(URL, TMethod::kGet, {});
}

std::string TNet::Perform(std::string_view url, TMethod method, std::string_view argument) {
  status_code_ = 0;
  last_error_.clear();
  const std::string target(TrimText(url));
  if (target.empty()) return "";
  if (stop_all_transfers.load()) {
    last_error_ = "the process is ending";
    return "";
  }
  try {
    TTransfer& transfer = *transfer_;
    transfer.Reset();
    CURL* handle = transfer.easy.get();

    // Everything that can fail is prepared before the handle refers to it.
    const std::string file_path(argument);
    if (method == TMethod::kPostFile) {
      std::error_code error;
      if (!std::filesystem::is_regular_file(file_path, error) ||
          !std::ifstream(file_path, std::ios::binary)) {
        last_error_ = "the file to send cannot be read";
        return "";
      }
      transfer.mime.reset(curl_mime_init(handle));
      curl_mimepart* part = transfer.mime ? curl_mime_addpart(transfer.mime.get()) : nullptr;
      if (part == nullptr || curl_mime_name(part, "fileName") != CURLE_OK ||
          curl_mime_filedata(part, file_path.c_str()) != CURLE_OK) {
        throw std::bad_alloc();
      }
    }
    // libcurl would add "Expect: 100-continue" to larger bodies and wait for
    // the peer's go-ahead, which many peers never send.
    AppendHeader(transfer.headers, "Expect:");
    bool content_type_given = false;
    for (const auto& [name, value] : heads) {
      if (!IsHeaderName(name) || !IsHeaderValue(value)) {
        QueueLog("TNet: a request header was not sent: its name or value is not valid header text");
        continue;
      }
      if (SameText(name, "Content-Type")) {
        // A multipart body carries its own type with the part boundary.
        if (method == TMethod::kPostFile) continue;
        content_type_given = true;
      }
      // "Name;" is libcurl's way of sending a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      AppendHeader(transfer.headers, line.c_str());
    }
    if (method == TMethod::kPost && !content_type_given) {
      AppendHeader(transfer.headers, "Content-Type:");  // no form type of libcurl's own
    }

    curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kSchemes);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kSchemes);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kSilenceLimitSeconds);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.headers.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TTransfer::OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TTransfer::OnProgress);
    if (!CAFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, CAFile.c_str());
    switch (method) {
      case TMethod::kGet:
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
      case TMethod::kPost:
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(argument.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, argument.data());
        break;
      case TMethod::kPostFile:
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, transfer.mime.get());
        break;
    }

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
      last_error_ = transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(result);
      if (transfer.out_of_memory) QueueLog("TNet: out of memory while receiving an answer");
      return "";
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    status_code_ = static_cast<int>(status);
    SessionID = transfer.session_set ? std::move(transfer.session_id) : std::string();
    return std::move(transfer.body);
  } catch (const std::exception& error) {
    QueueLog(std::string("TNet: the request could not be made: ") + error.what());
    last_error_ = error.what();
    return "";
  }
}

}  // namespace quorlin
