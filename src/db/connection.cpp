// Connections of the client layer.
#include "db/connection.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "db/driver.h"
#include "db/link_gate.h"
#include "db/sql_log.h"

namespace quorlin {

namespace {
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}
}  // namespace

bool IsPlainRead(std::string_view sql) {
  size_t start = 0;
  for (;;) {  // past white space and comments
    while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start]))) ++start;
    const std::string_view rest = sql.substr(start);
    if (rest.starts_with("--")) {
      start = sql.find('\n', start);
    } else if (rest.starts_with("/*")) {
      start = sql.find("*/", start);
      if (start != std::string_view::npos) start += 2;
    } else {
      break;
    }
    if (start == std::string_view::npos) return false;
  }
  size_t end = start;
  while (end < sql.size() && IsWordChar(sql[end])) ++end;
  const std::string verb = LowerCase(sql.substr(start, end - start));
  if (verb != "select" && verb != "show" && verb != "values") return false;
  std::string body = LowerCase(sql.substr(end));
  while (!body.empty() &&
         (body.back() == ';' || std::isspace(static_cast<unsigned char>(body.back())))) {
    body.pop_back();
  }
  if (body.find(';') != std::string::npos) return false;  // more than one statement
  for (size_t into = body.find("into"); into != std::string::npos;
       into = body.find("into", into + 1)) {
    const bool starts = into == 0 || !IsWordChar(body[into - 1]);
    const bool ends = into + 4 == body.size() || !IsWordChar(body[into + 4]);
    if (starts && ends) return false;
  }
  return true;
}

// ---- TConnection

TConnection::TConnection(std::string connection_def_name, TDefRegistry& registry)
    : def_name_(std::move(connection_def_name)), registry_(registry) {}

TConnection::~TConnection() = default;

std::string TConnection::DriverID() const {
  const auto def = registry_.Find(def_name_);
  return def ? def->DriverID : std::string();
}

bool TConnection::Connected() const {
  return driver_ != nullptr && driver_->Alive();
}

void TConnection::Connect() {
  if (driver_ != nullptr && !driver_->Alive()) DropLostLink({});
  Disconnect();
  const auto def = registry_.Find(def_name_);
  if (!def) throw TDBError("connection definition '" + def_name_ + "' is not registered");
  const TDriverKind kind = DriverKindOf(*def);
  const TDriverFactory open = FactoryOf(kind);
  if (open == nullptr) throw TDBError("driver '" + def->DriverID + "' is not available");
  if (kind == TDriverKind::kSQLite) {
    // A file in this process: there is no server to wait for.
    gate_.reset();
    driver_ = open(*def);
    return;
  }
  gate_ = LinkGateFor(*def);
  const auto wait = std::chrono::milliseconds(std::max<int64_t>(0, Config().db_reconnect_wait));
  driver_ = gate_->Open([&] { return open(*def); }, wait, generation_);
  if (std::exchange(link_lost_, false)) gate_->NoteReconnect();
}

void TConnection::Disconnect() {
  driver_.reset();
  if (in_transaction_) transaction_lost_ = true;
  in_transaction_ = false;
}

void TConnection::DropLostLink(std::string_view detail) {
  link_lost_ = true;
  if (gate_) gate_->ReportLoss(generation_, detail);
  Disconnect();
}

void TConnection::RetireLostLink() {
  if (driver_ == nullptr) return;
  if (!driver_->Alive()) {
    DropLostLink({});
  } else if (driver_->Outdated() || (gate_ && gate_->Outdated(generation_))) {
    link_lost_ = true;  // its server was lost since the link was opened
    Disconnect();
  }
}

bool TConnection::ServerDown() const {
  return gate_ && gate_->Down();
}

// Runs `work` on the link, connecting first when needed. When the statement
// failed because its link broke and no transaction was open, it runs once more
// on a new link if `repeatable()` says running it twice changes nothing or the
// driver knows it never reached the server. `repeatable` is asked only then, so
// that statements on a healthy link are not parsed for it. A transaction dies with its link:
// statements fail until the caller ends it (Commit then fails too), so that the
// rest of its work does not run, and commit, outside it.
template <typename Repeatable, typename Work>
auto TConnection::WithLink(Repeatable&& repeatable, Work&& work) {
  if (transaction_lost_) throw TDBError("the transaction ended with the lost database link");
  if (!Connected()) Connect();
  try {
    return work(*driver_);
  } catch (const TDBError& error) {
    if (!driver_->LinkLost()) throw;
    const bool in_transaction = in_transaction_;
    const bool unsent = !driver_->StatementSent();
    DropLostLink(error.what());
    if (in_transaction) throw;
    if (!unsent && !repeatable()) {
      // The library's first line only: the log keeps one line of a message.
      const std::string_view what = error.what();
      throw TDBError(std::string(what.substr(0, what.find_first_of("\r\n"))) +
                     " (the link broke after the statement was sent; it is not sent twice)");
    }
  }
  Connect();
  return work(*driver_);
}

TDriverConnection& TConnection::Driver() {
  if (!Connected()) Connect();
  return *driver_;
}

void TConnection::StartTransaction() {
  transaction_lost_ = false;
  WithLink([] { return true; },
           [](TDriverConnection& link) { return link.Run("BEGIN", {}, nullptr); });
  in_transaction_ = true;
}

void TConnection::Commit() {
  const bool lost = transaction_lost_ || (in_transaction_ && !Connected());
  in_transaction_ = false;
  transaction_lost_ = false;
  if (lost) throw TDBError("the transaction ended with the lost database link");
  if (!Connected()) throw TDBError("no transaction is open");
  driver_->Run("COMMIT", {}, nullptr);
}

void TConnection::Rollback() {
  const bool lost = transaction_lost_ || !Connected();
  in_transaction_ = false;
  transaction_lost_ = false;
  // A lost link took its transaction with it: the server rolled it back.
  if (!lost) driver_->Run("ROLLBACK", {}, nullptr);
}

void TConnection::Open(std::string_view sql, TDSMemTable& into) {
  if (!OpenOrExecute(sql, into)) throw TDBError("the statement returned no result set");
}

int64_t TConnection::ExecSQL(std::string_view sql) {
  return WithLink([sql] { return IsPlainRead(sql); },
                  [&](TDriverConnection& link) { return link.Run(sql, {}, nullptr); })
      .affected;
}

bool TConnection::OpenOrExecute(std::string_view sql, TDSMemTable& into) {
  return WithLink([sql] { return IsPlainRead(sql); },
                  [&](TDriverConnection& link) { return link.Run(sql, {}, &into); })
      .has_rows;
}

std::string TConnection::ExecSQLScalar(std::string_view sql) {
  TDSMemTable result;
  Open(sql, result);
  if (result.IsEmpty() || result.FieldCount() == 0) return {};
  return result.Fields(0).AsString();
}

TRunResult TConnection::RunBound(std::string_view sql, std::span<const TBindValue> params,
                                 TDSMemTable* into) {
  return WithLink([sql] { return IsPlainRead(sql); },
                  [&](TDriverConnection& link) { return link.Run(sql, params, into); });
}

int64_t TConnection::RunEach(std::string_view sql,
                             std::span<const std::vector<TBindValue>> param_rows,
                             std::span<TDSMemTable* const> into) {
  if (!into.empty() && into.size() != param_rows.size()) {
    throw TDBError("RunEach needs one table per row of values");
  }
  if (param_rows.empty()) return 0;
  if (in_transaction_ || Driver().AtomicBatches()) {
    return WithLink([sql] { return IsPlainRead(sql); },
                    [&](TDriverConnection& link) { return link.RunEach(sql, param_rows, into); });
  }
  // A driver that sends the runs one by one: a transaction makes them one unit.
  StartTransaction();
  try {
    const int64_t affected = driver_->RunEach(sql, param_rows, into);
    Commit();
    return affected;
  } catch (...) {
    try {
      Rollback();
    } catch (const TDBError& error) {
      QueueLog("rollback after a failed batch: " + DbErrorForLog(error.what()));
    }
    throw;
  }
}

}  // namespace quorlin
