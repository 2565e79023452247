// TNetSyn: one outbound request described by a TReqParam, run by a TNet either
// at once on the caller's thread or on a thread of its own, whose outcome
// (a TResParam) is always handed to a callback:
//  - a non-empty answer: isOK, StatCode 200, "请求成功", the answer as Body and
//    the peer's session cookie as SessionID (whatever the HTTP status was);
//  - no answer or an empty one (a failed connection, a time-out): StatCode 404,
//    "网络链接异常！", and a log line;
//  - an error while doing so: StatCode 500, "数据格式异常！", and log lines.
//
// Where the callback runs. When a front end with a window (the control panel)
// has installed a main-thread runner, the callback runs on its GUI thread and
// the request's thread waits until it has run, so the callback may touch
// widgets; it must then not wait for that thread. Without a runner (the console
// and service front ends) the callback runs on the request's own thread: the
// new thread of an asynchronous request, the caller's thread otherwise.
//
// Lifetime. An asynchronous TNetSyn owns copies of everything it uses and frees
// itself when its callback has returned; it outlives the request, controller
// or server start that made it, so its callback must own (capture by value)
// whatever it touches. At process exit, transfers still running are cut short
// and the exit waits until their callbacks have returned, before the log
// writer and the other process-wide objects go. Creating one while the process
// is exiting is not allowed.
//
// Thread safety: Create may be called from any thread at once. A TNetSyn object
// itself belongs to the thread that runs it.
#pragma once

#include <functional>
#include <string>

#include "net/res_param.h"

namespace quorlin {

class TNetSyn {
 public:
  // Prepares the request and runs it: with isSyn false at once on the caller's
  // thread, before Create returns; with isSyn true on a new thread, and Create
  // returns at once. (When no thread can be started the request runs on the
  // caller's thread, so the callback still comes.) Callback errors on the new
  // thread are logged; on the caller's thread they reach the caller.
  static void Create(const TReqParam& sReqData, TRetMethod RetMethod, bool isSyn);

  // Prepared, not started: HttpType is "POST" for sPost, "POSTFILE" for
  // sPostFile and "GET" otherwise.
  TNetSyn(const TReqParam& sReqData, TRetMethod RetMethod, bool isSyn);

  // Performs the request and delivers the outcome to RetMethod (see above).
  void SynRun();

  std::string SessionID;
  std::string Authorization;
  TRetMethod RetMethod;
  std::string URL;
  std::string FileName;
  std::string PostParam;
  std::string HttpType;
  bool FIsSyn = false;
};

// Runs `work` on the GUI thread and returns once it has run there (at once
// when called on the GUI thread itself); returns false, without running it,
// when the GUI thread no longer serves such work.
using TMainThreadRunner = std::function<bool(const std::function<void()>& work)>;

// Installs the runner through which TNetSyn callbacks reach the GUI thread; an
// empty runner (the default) lets them run on the request's thread. The
// control-panel window (panel/mvc_main.h) installs one for as long as it lives.
// Safe from any thread.
void SetMainThreadRunner(TMainThreadRunner runner);

}  // namespace quorlin
