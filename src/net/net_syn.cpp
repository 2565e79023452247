#include "net/net_syn.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "net/net.h"
#include "common/text_lists.h"

namespace quorlin {
namespace {

constexpr std::string_view kSuccessMessage = "请求成功";
constexpr std::string_view kNoAnswerMessage = "网络链接异常！";
constexpr std::string_view kErrorMessage = "数据格式异常！";

// The asynchronous requests still running. Made on first use, after the log
// writer and the HTTP library's set-up (which it triggers first, so that the
// writer is destroyed and the library's exit handlers run after it); destroyed
// at process exit before the objects made earlier, and its destructor cuts the
// transfers short and waits until their threads are done.
class TRequestThreads {
 public:
  TRequestThreads() {
    InitNetLibrary();
    LogThread();
  }
  ~TRequestThreads() {
    StopAllNetTransfers();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }
  TRequestThreads(const TRequestThreads&) = delete;
  TRequestThreads& operator=(const TRequestThreads&) = delete;

  void Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  // The last thing a request thread does with shared state.
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    idle_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  size_t running_ = 0;
};

TRequestThreads& RequestThreads() {
  static TRequestThreads threads;
  return threads;
}

std::mutex runner_mutex;
std::shared_ptr<const TMainThreadRunner> main_thread_runner;

std::shared_ptr<const TMainThreadRunner> CurrentRunner() {
  std::lock_guard<std::mutex> lock(runner_mutex);
  return main_thread_runner;
}

// Calls the callback on the GUI thread when a runner is installed and serves
// it, otherwise here.
void Deliver(const TRetMethod& callback, const TResParam& outcome) {
  if (!callback) return;
  if (const auto runner = CurrentRunner()) {
    // An error must not cross from the GUI thread back to this one.
    const bool ran = (*runner)([&] {
      try {
        callback(outcome);
      } catch (const std::exception& error) {
        QueueLog(std::string("TNetSyn: the callback failed: ") + error.what());
      }
    });
    if (ran) return;
  }
  callback(outcome);
}

}  // namespace

void SetMainThreadRunner(TMainThreadRunner runner) {
  auto installed = runner ? std::make_shared<const TMainThreadRunner>(std::move(runner)) : nullptr;
  std::lock_guard<std::mutex> lock(runner_mutex);
  main_thread_runner = std::move(installed);
}

TNetSyn::TNetSyn(const TReqParam& sReqData, TRetMethod RetMethod, bool isSyn)
    : SessionID(sReqData.SessionID),
      Authorization(sReqData.Authorization),
      RetMethod(std::move(RetMethod)),
      URL(sReqData.URL),
      FileName(sReqData.FileName),
      PostParam(sReqData.PostParams),
      FIsSyn(isSyn) {
  switch (sReqData.Method) {
    case TNetMethod::sPost:
      HttpType = "POST";
      break;
    case TNetMethod::sPostFile:
      HttpType = "POSTFILE";
      break;
    default:
      HttpType = "GET";
      break;
  }
}

void TNetSyn::Create(const TReqParam& sReqData, TRetMethod RetMethod, bool isSyn) {
  auto request = std::make_unique<TNetSyn>(sReqData, std::move(RetMethod), isSyn);
  if (!isSyn) {
    request->SynRun();
    return;
  }
  TRequestThreads& threads = RequestThreads();
  threads.Enter();
  // The thread owns the request: raw here, so that a thread that cannot start
  // leaves it to this one.
  TNetSyn* owned = request.release();
  try {
    std::thread([owned, &threads] {
      {
        const std::unique_ptr<TNetSyn> self(owned);
        try {
          self->SynRun();
        } catch (const std::exception& error) {
          QueueLog(std::string("TNetSyn: the callback failed: ") + error.what());
        }
      }
      threads.Leave();
    }).detach();
  } catch (const std::system_error& error) {
    request.reset(owned);
    threads.Leave();
    QueueLog(std::string("TNetSyn: no thread for the request, it runs on the caller's: ") +
             error.what());
    request->SynRun();
  }
}

void TNetSyn::SynRun() {
  TResParam outcome;
  outcome.Init();
  try {
    TNet net;
    if (!SessionID.empty()) net.heads["Cookie"] = std::string(kNetSessionCookie) + "=" + SessionID;
    if (!Authorization.empty()) net.heads["Authorization"] = Authorization;
    const std::string type = UpperCase(HttpType);
    std::string answer;
    if (type == "GET") {
      answer = net.Get(URL);
    } else if (type == "POST") {
      answer = net.Post(URL, PostParam);
    } else if (type == "POSTFILE") {
      answer = net.PostMedia(URL, FileName);
    }
    if (!TrimText(answer).empty()) {
      outcome.SessionID = net.SessionID;
      outcome.StatCode = 200;
      outcome.Message_ = kSuccessMessage;
      outcome.isOK = true;
      outcome.Body = std::move(answer);
    } else {
      outcome.isOK = false;
      outcome.StatCode = 404;
      outcome.Message_ = kNoAnswerMessage;
      QueueLog("StatCode:404:" + outcome.Message_);
    }
  } catch (const std::exception& error) {
    QueueLog(error.what());
    outcome.isOK = false;
    outcome.StatCode = 500;
    outcome.Message_ = kErrorMessage;
    // The spelling of this log line is the one operators search the logs for.
    QueueLog("StattCode:500:" + outcome.Message_);
  }
  Deliver(RetMethod, outcome);
}

}  // namespace quorlin
