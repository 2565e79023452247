#include "session/session.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "common/datetime.h"
#include "common/log.h"
#include "common/pending_count.h"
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
    : response_(&response), api_(&request.Api()), config_(&request.Config()) {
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
  TakeReadRecord();
}

void TSession::TakeReadRecord() {
  std::optional<THttpApi::TSessionRecord>& read = api_->ReadSessionRecord();
  if (!read) return;
  if (read->id == sessionid) {
    read_text_ = std::move(read->text);
    expiry_due_in_.reset();  // the read has given the record its time
  }
  read.reset();
}

bool TSession::SendsLater(const TSessionRecords& records) const {
  return records.AnswersLater() && api_->CanAwait();
}

TSession::~TSession() {
  try {
    if (expiry_due_in_) {
      if (SendsLater(*expiry_due_in_)) {
        InFlight().Add();
        expiry_due_in_->TouchThen(sessionid, config_->session_timer,
                                  [in_flight = in_flight_] { in_flight->Done(); });
      } else {
        expiry_due_in_->Touch(sessionid, config_->session_timer);
      }
    }
    // The answer leaves once every command of this handle has been answered,
    // so that the visitor's next request, on any server, sees its writes.
    if (in_flight_) {
      api_->Await([in_flight = in_flight_](THttpApi::TResume resume) {
        in_flight->WhenNoneLeft(std::move(resume));
      });
    }
  } catch (const std::exception& e) {
    QueueLog(std::string("会话过期时间更新失败:") + e.what());
  }
}

TPendingCount& TSession::InFlight() {
  if (!in_flight_) in_flight_ = std::make_shared<TPendingCount>();
  return *in_flight_;
}

void TSession::SettleWrites() const {
  if (!in_flight_ || !in_flight_->Busy()) return;
  in_flight_->Wait();
  // A write that failed left the store without what the handle's copy holds:
  // the next read asks the store, as after a failed write at once.
  if (in_flight_->TakeFailure()) record_.reset();
}

void TSession::Renew() {
  if (sessionid.empty()) return;
  SettleWrites();  // the move reads the record from the store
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
  read_text_.reset();
  for (TCookie& cookie : response_->Cookies()) {
    if (cookie.Name == config_->sessoin_name) cookie.Value = sessionid;
  }
}

const TJsonValue& TSession::Record() const {
  SettleWrites();
  if (record_) return *record_;
  if (sessionid.empty()) return record_.emplace(TJsonValue::Object());
  std::string stored;
  if (read_text_) {
    stored = std::move(*read_text_);  // read before the action ran
    read_text_.reset();
  } else if (expiry_due_in_) {
    stored = expiry_due_in_->ReadAndTouch(sessionid, config_->session_timer);
  } else {
    stored = SessionPool().Records()->Read(sessionid);
  }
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
  const std::shared_ptr<TSessionRecords> records = pool.Records();
  if (SendsLater(*records)) {
    // Sent now; its reply is awaited before a later read of this handle and
    // before the answer leaves (see ~TSession).
    InFlight().Add();
    records->WriteThen(sessionid, record.ToJson(),
                       [in_flight = in_flight_](bool stored) { in_flight->Done(!stored); });
    record_ = std::move(record);
    return;
  }
  if (records->Write(sessionid, record.ToJson())) {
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
  SettleWrites();  // a write still in flight would land after the clearing
  SessionPool().Records()->Clear(sessionid);
  expiry_due_in_.reset();  // no record is left to keep
  record_.emplace(TJsonValue::Object());
}

bool MayReadSessionRecordFirst(const TRequest& request) {
  const TConfig& config = request.Config();
  return config.session_start && config.SessionToRedis && request.Api().CanAwait();
}

bool ReadSessionRecordFirst(const TRequest& request, std::function<void()> then) {
  THttpApi& api = request.Api();
  const TConfig& config = request.Config();
  if (!MayReadSessionRecordFirst(request)) return false;
  std::string id = request.CookieValue(config.sessoin_name);
  if (!IsIssuedSessionIdForm(id)) return false;
  std::shared_ptr<TSessionRecords> records;
  try {
    records = SessionPool().Records();
  } catch (const std::exception& error) {
    // The handle the action makes meets the same failure and reports it.
    QueueLog(std::string("会话记录预读失败:") + error.what());
    return false;
  }
  if (!records->AnswersLater()) return false;
  struct TArrival {
    TPendingCount pending;
    std::string text;  // written before pending's Done, read after it
  };
  auto arrival = std::make_shared<TArrival>();
  arrival->pending.Add();
  records->ReadAndTouchThen(id, config.session_timer, [arrival](std::string text) {
    arrival->text = std::move(text);
    arrival->pending.Done();
  });
  api.Await(
      [arrival](THttpApi::TResume resume) { arrival->pending.WhenNoneLeft(std::move(resume)); },
      [&api, arrival, id = std::move(id), then = std::move(then)]() mutable {
        api.ReadSessionRecord() = THttpApi::TSessionRecord{std::move(id), std::move(arrival->text)};
        then();
      });
  return true;
}

std::string TSession::text() const {
  SettleWrites();
  return sessionid.empty() ? std::string() : SessionPool().getValueByKey(sessionid);
}

}  // namespace quorlin
