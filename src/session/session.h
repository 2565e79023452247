// TSession: one request's handle on the visitor's session. The session id
// travels in a cookie (named by the configuration's sessoin_name); every
// request that makes a handle pushes the session's expiry and the cookie's
// expiry session_timer minutes ahead. The store lists a session from its first
// write on: a visitor who never stores anything costs it nothing. The record is a JSON object of
// named values kept by the session store (session/session_pool.h). The handle
// reads the record from the store once, at its first read, and keeps that copy
// for the rest of the request; every change is written through to the store at
// once, so the next request, on this server or on another one sharing the
// Redis, sees it.
//
// A record kept in Redis has a time to live there. The first read moves it
// forward in the same round trip (the read and the renewal go to Redis
// together); a write stores the record with its time to live in one command;
// a handle that did neither moves it forward when it is destroyed at the end
// of the request.
//
// In a request the server serves, Redis is never waited for on the request's
// thread where that can be helped. The dispatch pipeline reads the record
// before the action runs (ReadSessionRecordFirst), and the I/O thread serves
// other connections until it has arrived; writes are sent without waiting,
// and the answer leaves once Redis has acknowledged them (the handle's
// destructor leaves that wait with THttpApi::Await), so the next request, on
// any server, still sees them. The commands of many requests share one
// exchange with Redis (redis/redis_link.h). A read after a write of the same
// handle, Renew, removeAll and text() wait for the writes in flight first; a
// write that failed is logged and leaves the handle to read the store again.
// A handle made outside the server (tests, tools) waits for each command.
//
// With session_start off the id is empty: reads give nothing and writes are
// dropped, so visitors never share a record.
//
// Only ids of the form the server issues (32 upper-case hexadecimal digits)
// are taken from the cookie; any other presented id is replaced by a new one.
// Renew moves the record to a new id (on sign-in), so an id a stranger planted
// in the visitor's browser never becomes a signed-in session.
//
// A handle belongs to one request thread. Two requests of the same session that
// change it at the same moment may lose one of the two changes (last write wins).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "http/request.h"
#include "http/response.h"

namespace quorlin {

class TSessionRecords;  // session/session_pool.h
class TPendingCount;    // common/pending_count.h

class TSession {
 public:
  // Binds the handle to the id of the request's session cookie, or to a new id
  // when the request carries none or one not of the issued form, and adds the cookie (path "/",
  // HttpOnly, SameSite=Lax, expiry session_timer minutes ahead) to the response. With session_start
  // off the id stays empty and nothing is written. Throws in Redis mode when the Redis store is not
  // available.
  TSession(const TRequest& request, TResponse& response);
  // Moves the stored record's time to live forward when no write did (see above).
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // The text of member `key` (a non-string member's JSON text); "" when absent
  // or on any failure.
  std::string getValue(const std::string& key) const;
  // A copy of object member `key`; null when absent, not an object, or on failure.
  IJObject getJson(const std::string& key) const;
  // Stores a string member, moving it to the end of the record. Throws when the
  // stored record is not a JSON object.
  void setValue(const std::string& key, const std::string& value);
  // Stores a copy of `value` as an object member; requires a non-null value.
  void setJson(const std::string& key, const IJObject& value);
  // Removes one member (an absent member is no error).
  void remove(const std::string& key);
  // Empties the session; the id and its expiry stay.
  void removeAll();
  // Moves the record to a new id and deletes the old id; the response's session
  // cookie carries the new id. Does nothing with sessions off.
  void Renew();
  // The bound id; "" when sessions are off.
  const std::string& getSessionID() const { return sessionid; }
  // The whole record text as memory mode keeps it ("" in Redis mode).
  std::string text() const;

 private:
  // The record, read from the store at the first call and kept (see above);
  // an empty object when the stored record is blank. Throws when the stored
  // record is not a JSON object (and keeps nothing then).
  const TJsonValue& Record() const;
  // Writes `record` through to the store and keeps it as the handle's copy.
  void WriteRecord(TJsonValue record);
  void StoreMember(const std::string& key, TJsonValue value);

  // Takes the record the request read before the action ran, when it is
  // this handle's (see ReadSessionRecordFirst).
  void TakeReadRecord();
  // Whether commands to `records` are sent without waiting, their replies
  // awaited before the answer leaves.
  bool SendsLater(const TSessionRecords& records) const;
  TPendingCount& InFlight();
  // Waits for the commands in flight; after a failed write the handle's copy
  // is dropped, so that the next read asks the store.
  void SettleWrites() const;

  std::string sessionid;
  TResponse* response_ = nullptr;
  THttpApi* api_ = nullptr;
  // The request's configuration snapshot (snapshots live as long as the process).
  const TConfig* config_ = nullptr;
  std::string expiry_text_;
  // The store the time to live is moved forward in, while that is still due.
  mutable std::shared_ptr<TSessionRecords> expiry_due_in_;
  // The record as this request last read or wrote it; empty before the first read.
  mutable std::optional<TJsonValue> record_;
  // The stored text read before the action ran, until the first read parses it.
  mutable std::optional<std::string> read_text_;
  // Commands sent without waiting and not yet answered (Redis mode, served by
  // the server); made at the first.
  std::shared_ptr<TPendingCount> in_flight_;
};

// Whether `id` has the form of the ids the server issues: 32 upper-case
// hexadecimal digits.
bool IsIssuedSessionIdForm(std::string_view id);

// With sessions in Redis, for a request the server serves (THttpApi::CanAwait)
// whose cookie carries an id of the issued form: sends the read of its record
// (and the renewal of its time to live) and leaves `then`, the rest of the
// request, to run once the record has arrived, while the I/O thread serves
// other connections; the handle the action makes takes the record then. True
// when it did so; false, with nothing done, otherwise: the caller runs `then`
// itself.
bool ReadSessionRecordFirst(const TRequest& request, std::function<void()> then);
// False when ReadSessionRecordFirst would surely do nothing (sessions kept in
// memory, or off): the caller need not make the rest of the request a function.
bool MayReadSessionRecordFirst(const TRequest& request);

}  // namespace quorlin
