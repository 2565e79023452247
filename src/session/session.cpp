#include "session/session.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "common/datetime.h"
#include "common/log.h"
#include "common/random.h"
#include "common/text_lists.h"
#include "config/config.h"
#include "session/session_pool.h"

namespace quorlin {

bool IsIssuedSessionIdForm(std::string_view id) {
  return id.size() == 32 && std::ranges::all_of(id, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

TSession::TSession(const TRequest& request, TResponse& response)
    : response_(&response), config_(&request.Config()) {
  const TConfig& config = *config_;
  if (!config.session_start) return;
  const TDateTime expiry = Now() + std::chrono::minutes(config.session_timer);
  sessionid = request.CookieValue(config.sessoin_name);
  if (!IsIssuedSessionIdForm(sessionid)) sessionid = TTool::GetGUID();

  TCookie cookie;
  cookie.Name = config.sessoin_name;
  cookie.Value = sessionid;
  cookie.Path = "/";
  cookie.Expires = expiry;
  cookie.SameSite = "Lax";
  cookie.HttpOnly = true;
  cookie.Secure = request.CameOverHttps();
  response.Cookies().push_back(std::move(cookie));

  // A known session's expiry moves forward; a visitor who has stored nothing
  // is kept nowhere (the first write lists the session), so requests without
  // a cookie cost the store nothing.
  TSessionPool& pool = SessionPool();
  expiry_text_ = DateTimeToText(expiry);
  pool.editTimerOut(sessionid, expiry_text_);
  expiry_due_in_ = pool.Records();
}

TSession::~TSession() {
  if (!expiry_due_in_) return;
  try {
    expiry_due_in_->Touch(sessionid, config_->session_timer);
  } catch (const std::exception& e) {
    QueueLog(std::string("会话过期时间更新失败:") + e.what());
  }
}

void TSession::Renew() {
  if (sessionid.empty()) return;
  TSessionPool& pool = SessionPool();
  const std::shared_ptr<TSessionRecords> records = pool.Records();
  const std::string old_id = sessionid;
  const std::string record = records->Read(old_id);
  sessionid = TTool::GetGUID();
  if (!record.empty()) {
    pool.setTimeroutByKey(sessionid, expiry_text_);
    records->Write(sessionid, record);
    records->Touch(sessionid, config_->session_timer);
  }
  pool.deleteSession(old_id);
  expiry_due_in_.reset();  // the new id's record, if any, has just been given its time
  record_.reset();         // read again, under the new id, when next asked for
  for (TCookie& cookie : response_->Cookies()) {
    if (cookie.Name == config_->sessoin_name) cookie.Value = sessionid;
  }
}

const TJsonValue& TSession::Record() const {
  if (record_) return *record_;
  if (sessionid.empty()) return record_.emplace(TJsonValue::Object());
  const std::string stored = expiry_due_in_
                                 ? expiry_due_in_->ReadAndTouch(sessionid, config_->session_timer)
                                 : SessionPool().Records()->Read(sessionid);
  expiry_due_in_.reset();  // the read has given the record its time
  TJsonValue record = TJsonValue::Object();
  if (!TrimText(stored).empty() && (!ParseJson(stored, record) || !record.IsObject())) {
    // The id is the visitor's credential: it stays out of the message.
    throw std::runtime_error("session record is not a JSON object");
  }
  return record_.emplace(std::move(record));
}

void TSession::WriteRecord(TJsonValue record) {
  // Without a session there is no record: writing one under the empty id would
  // share it between every visitor.
  if (sessionid.empty()) return;
  TSessionPool& pool = SessionPool();
  pool.setTimeroutByKey(sessionid, expiry_text_);  // lists a session on its first write
  expiry_due_in_.reset();                          // the write gives the record its time
  if (pool.Records()->Write(sessionid, record.ToJson())) {
    record_ = std::move(record);
  } else {
    record_.reset();  // not stored: the next read asks the store what it holds
  }
}

void TSession::StoreMember(const std::string& key, TJsonValue value) {
  TJsonValue record = Record();
  record.Remove(key);
  record.Add(key, std::move(value));
  WriteRecord(std::move(record));
}

std::string TSession::getValue(const std::string& key) const {
  try {
    const TJsonValue* member = Record().Find(key);
    if (member == nullptr) return {};
    return member->IsObject() || member->IsArray() ? member->ToJson() : member->ValueText();
  } catch (const std::exception&) {
    QueueLog("会话值读取失败:" + key + ":会话记录不是JSON对象");
    return {};
  }
}

IJObject TSession::getJson(const std::string& key) const {
  try {
    const TJsonValue* member = Record().Find(key);
    if (member == nullptr || !member->IsObject()) return nullptr;
    return std::make_shared<TJObject>(*member);
  } catch (const std::exception&) {
    QueueLog("会话对象读取失败:" + key + ":会话记录不是JSON对象");
    return nullptr;
  }
}

void TSession::setValue(const std::string& key, const std::string& value) {
  StoreMember(key, TJsonValue::String(value));
}

void TSession::setJson(const std::string& key, const IJObject& value) {
  if (!value || value->O() == nullptr) throw std::invalid_argument("setJson of a null object");
  StoreMember(key, *value->O());
}

void TSession::remove(const std::string& key) {
  if (sessionid.empty()) return;
  TJsonValue record = Record();
  if (record.Remove(key)) WriteRecord(std::move(record));
}

void TSession::removeAll() {
  if (sessionid.empty()) return;
  SessionPool().Records()->Clear(sessionid);
  expiry_due_in_.reset();  // no record is left to keep
  record_.emplace(TJsonValue::Object());
}

std::string TSession::text() const {
  return sessionid.empty() ? std::string() : SessionPool().getValueByKey(sessionid);
}

}  // namespace quorlin
