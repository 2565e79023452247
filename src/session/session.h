// TSession: one request's handle on the visitor's session. The session id
// travels in a cookie (named by the configuration's sessoin_name); every
// request that makes a handle pushes the session's expiry and the cookie's
// expiry session_timer minutes ahead. The store lists a session from its first
// write on: a visitor who never stores anything costs it nothing. The record is a JSON object of
// named values kept by the session store (session/session_pool.h). The handle caches nothing: every
// operation reads or writes the store.
//
// A record kept in Redis has a time to live there; the handle moves it forward
// when it is destroyed at the end of the request, unless a write of the
// request has already set it (a write stores the record with its time to live
// in one command), so a request that changes the session makes no extra round
// trip for it.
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

#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "http/request.h"
#include "http/response.h"

namespace quorlin {

class TSessionRecords;  // session/session_pool.h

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
  // The stored record, parsed; an empty object when the record is blank.
  TJsonValue ReadRecord() const;
  void WriteRecord(const TJsonValue& record);
  void StoreMember(const std::string& key, TJsonValue value);

  std::string sessionid;
  TResponse* response_ = nullptr;
  std::string expiry_text_;
  // The store the time to live is moved forward in, while that is still due.
  std::shared_ptr<TSessionRecords> expiry_due_in_;
};

// Whether `id` has the form of the ids the server issues: 32 upper-case
// hexadecimal digits.
bool IsIssuedSessionIdForm(std::string_view id);

}  // namespace quorlin
