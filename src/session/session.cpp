#include "session/session.h"

#include <chrono>
#include <stdexcept>

#include "common/datetime.h"
#include "common/tools.h"
#include "config/config.h"
#include "session/session_pool.h"
#include "view/text_lists.h"

namespace quorlin {

TSession::TSession(const TRequest& request, TResponse& response) {
  const TConfig& config = Config();
  if (!config.session_start) return;
  const TDateTime expiry = Now() + std::chrono::minutes(config.session_timer);
  sessionid = request.CookieFields().Values(config.sessoin_name);
  if (sessionid.empty()) sessionid = TTool::GetGUID();

  TCookie cookie;
  cookie.Name = config.sessoin_name;
  cookie.Value = sessionid;
  cookie.Path = "/";
  cookie.Expires = expiry;
  cookie.SameSite = "Lax";
  cookie.HttpOnly = true;
  response.Cookies().push_back(std::move(cookie));

  TSessionPool& pool = SessionPool();
  pool.setTimeroutByKey(sessionid, DateTimeToText(expiry));
  pool.Records()->Touch(sessionid, config.session_timer);
}

TJsonValue TSession::ReadRecord() const {
  if (sessionid.empty()) return TJsonValue::Object();
  const std::string stored = SessionPool().Records()->Read(sessionid);
  TJsonValue record = TJsonValue::Object();
  if (TrimText(stored).empty()) return record;
  if (!ParseJson(stored, record) || !record.IsObject()) {
    throw std::runtime_error("session record of " + sessionid + " is not a JSON object");
  }
  return record;
}

void TSession::WriteRecord(const TJsonValue& record) {
  // Without a session there is no record: writing one under the empty id would
  // share it between every visitor.
  if (sessionid.empty()) return;
  SessionPool().Records()->Write(sessionid, record.ToJson());
}

void TSession::StoreMember(const std::string& key, TJsonValue value) {
  TJsonValue record = ReadRecord();
  record.Remove(key);
  record.Add(key, std::move(value));
  WriteRecord(record);
}

std::string TSession::getValue(const std::string& key) const {
  try {
    const TJsonValue record = ReadRecord();
    const TJsonValue* member = record.Find(key);
    if (member == nullptr) return {};
    return member->IsObject() || member->IsArray() ? member->ToJson() : member->ValueText();
  } catch (const std::exception&) {
    return {};
  }
}

IJObject TSession::getJson(const std::string& key) const {
  try {
    const TJsonValue record = ReadRecord();
    const TJsonValue* member = record.Find(key);
    if (member == nullptr || !member->IsObject()) return nullptr;
    return std::make_shared<TJObject>(*member);
  } catch (const std::exception&) {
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
  TJsonValue record = ReadRecord();
  if (record.Remove(key)) WriteRecord(record);
}

void TSession::removeAll() {
  if (!sessionid.empty()) SessionPool().Records()->Clear(sessionid);
}

std::string TSession::text() const {
  return sessionid.empty() ? std::string() : SessionPool().getValueByKey(sessionid);
}

}  // namespace quorlin
