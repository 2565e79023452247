// Definition registry and connections of the client layer, and the value
// helpers the drivers share.
#include "db/connection.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "db/driver.h"
#include "db/link_gate.h"
#include "db/param.h"

namespace quorlin {

// ---- parameters

std::optional<std::string> ParamValueText(const TParamValue& value) {
  struct Visitor {
    std::optional<std::string> operator()(std::monostate) const { return std::nullopt; }
    std::optional<std::string> operator()(int64_t v) const { return std::to_string(v); }
    std::optional<std::string> operator()(double v) const { return FloatText(v); }
    std::optional<std::string> operator()(bool v) const { return v ? "true" : "false"; }
    std::optional<std::string> operator()(const std::string& v) const { return v; }
  };
  return std::visit(Visitor{}, value);
}

TParamValue ParamValueFromText(TFieldType type, const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  try {
    if (IsIntegerType(type)) return static_cast<int64_t>(std::stoll(*text));
    if (IsDecimalType(type)) return std::stod(*text);
    if (type == TFieldType::ftBoolean) return TextToBoolWord(*text);
  } catch (const std::exception&) {
    // A value the server wrote in another form stays text.
  }
  return *text;
}

namespace {
// Whether `text` is already "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS".
bool InDateTimeTextForm(std::string_view text) {
  static constexpr std::string_view kPattern = "0000-00-00 00:00:00";
  if (text.size() != 10 && text.size() != kPattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kPattern[i] == '0' ? !digit : text[i] != kPattern[i]) return false;
  }
  return true;
}

// The text form of `server_text` when it needs no conversion through the
// calendar (the common case); nullopt otherwise.
std::optional<std::string_view> PlainDateTimeText(std::string_view server_text) {
  std::string_view text = server_text;
  const size_t fraction = text.find('.', 10);
  if (fraction != std::string_view::npos) text = text.substr(0, fraction);
  if (!InDateTimeTextForm(text)) return std::nullopt;
  return text.ends_with(" 00:00:00") ? text.substr(0, 10) : text;
}
}  // namespace

std::string DateTimeTextOf(std::string_view server_text) {
  if (const auto plain = PlainDateTimeText(server_text)) return std::string(*plain);
  if (const auto moment = TextToDateTime(server_text)) return DateTimeToText(*moment);
  return std::string(server_text);
}

void LoadDateTimeText(TDSMemTable& rows, std::string_view server_text) {
  if (const auto plain = PlainDateTimeText(server_text)) {
    rows.LoadValue(*plain);
  } else {
    rows.LoadValue(DateTimeTextOf(server_text));
  }
}

std::string QuotedIdentifier(std::string_view name, char quote) {
  std::string quoted(1, quote);
  for (const char c : name) {
    if (c == quote) quoted += quote;
    quoted += c;
  }
  return quoted + quote;
}

void CopyOutputParams(const TDSMemTable& result, std::vector<TProcParam>& params) {
  for (TProcParam& param : params) {
    if (param.ParamType == TParamType::ptInput) continue;
    const TField* field = result.FindField(param.Name);
    if (field == nullptr) continue;
    param.Value = ParamValueFromText(
        param.DataType,
        field->IsNull() ? std::nullopt : std::optional<std::string>(field->AsString()));
  }
}

void LoadServerText(TDSMemTable& rows, TFieldType type, std::string_view text,
                    std::string_view server_false) {
  switch (type) {
    case TFieldType::ftBoolean:
      rows.LoadValue(text == server_false ? "false" : "true");
      break;
    case TFieldType::ftSingle:
    case TFieldType::ftFloat:
      rows.LoadValue(FloatText(std::strtod(std::string(text).c_str(), nullptr)));
      break;
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      LoadDateTimeText(rows, text);
      break;
    default:
      rows.LoadValue(text);
  }
}

std::optional<std::string> TConnectionDef::Param(std::string_view name) const {
  const std::string wanted = LowerCase(name);
  for (const std::string& line : Params) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && LowerCase(std::string_view(line).substr(0, eq)) == wanted) {
      return line.substr(eq + 1);
    }
  }
  return std::nullopt;
}

TLinkParams SplitLinkParams(const TConnectionDef& def) {
  TLinkParams link;
  for (const std::string& line : def.Params) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    const std::string key = LowerCase(name);
    if (key == "driverid") continue;
    if (key == "server") {
      link.server = std::move(value);
    } else if (key == "port") {
      link.port = std::move(value);
    } else if (key == "database") {
      link.database = std::move(value);
    } else if (key == "user_name") {
      link.user = std::move(value);
    } else if (key == "password") {
      link.password = std::move(value);
    } else if (key == "characterset") {
      link.charset = std::move(value);
    } else {
      link.extra.emplace_back(name, std::move(value));
    }
  }
  return link;
}

bool PeerClosedSocket(int socket) {
  if (socket < 0) return true;
  // Only the peer's end of the stream counts: bytes waiting to be read may be
  // the encryption layer's own (session tickets) on a healthy link.
  pollfd watched{socket, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) > 0 &&
         (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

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

void ReportUnknownParam(std::string_view def_name, std::string_view param) {
  static std::mutex mutex;
  const std::string key = std::string(def_name) + "\n" + std::string(param);
  {
    static std::set<std::string, std::less<>> reported;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!reported.insert(key).second) return;
  }
  QueueLog(std::string(def_name) + " 的连接参数 " + std::string(param) + " 未被识别，已忽略");
}

// ---- drivers

TDriverKind DriverKindOf(const TConnectionDef& def) {
  if (def.Param(kOdbcDriverParam)) return TDriverKind::kODBC;
  const std::string driver = LowerCase(def.DriverID);
  if (driver == "sqlite") return TDriverKind::kSQLite;
  if (driver == "pg") return TDriverKind::kPostgreSQL;
  if (driver == "mysql") return TDriverKind::kMySQL;
  if (driver == "fb") return TDriverKind::kFirebird;
  if (driver == "mssql" || driver == "ora") return TDriverKind::kODBC;
  return TDriverKind::kNone;
}

std::optional<std::string> UnservedReason(const TConnectionDef& def) {
  const TDriverKind kind = DriverKindOf(def);
  if (kind == TDriverKind::kNone) {
    return "DriverID \"" + def.DriverID + "\" 没有对应的数据库驱动";
  }
  if (kind != TDriverKind::kODBC) return std::nullopt;
  std::string connection;
  try {
    connection = OdbcConnectionString(def);
  } catch (const TDBError& error) {
    return error.what();
  }
  // The driver's name is the first attribute: DRIVER=name or DRIVER={name}.
  std::string driver = connection.substr(7, connection.find(';') - 7);
  if (driver.starts_with('{'))
    driver = ReplaceAllText(driver.substr(1, driver.size() - 2), "}}", "}");
  if (OdbcDriverInstalled(driver)) return std::nullopt;
  return "ODBC 驱动 \"" + driver + "\" 未安装";
}

// ---- registry

void TDefRegistry::Deactivate() {
  const std::unique_lock lock(mutex_);
  active_ = false;
}

void TDefRegistry::Activate() {
  const std::unique_lock lock(mutex_);
  active_ = true;
}

void TDefRegistry::AddConnectionDef(std::string name, std::string driver_id,
                                    std::vector<std::string> params) {
  const std::unique_lock lock(mutex_);
  TConnectionDef def{name, std::move(driver_id), std::move(params)};
  defs_.insert_or_assign(std::move(name), std::move(def));
}

std::optional<TConnectionDef> TDefRegistry::Find(std::string_view name) const {
  const std::shared_lock lock(mutex_);
  if (!active_) return std::nullopt;
  const auto found = defs_.find(name);
  if (found == defs_.end()) return std::nullopt;
  return found->second;
}

TDefRegistry& DBManager() {
  static TDefRegistry registry;
  return registry;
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
  std::unique_ptr<TDriverConnection> (*open)(const TConnectionDef&) = nullptr;
  switch (DriverKindOf(*def)) {
    case TDriverKind::kSQLite:
      // A file in this process: there is no server to wait for.
      gate_.reset();
      driver_ = OpenSQLite(*def);
      return;
    case TDriverKind::kPostgreSQL:
      open = OpenPostgreSQL;
      break;
    case TDriverKind::kMySQL:
      open = OpenMySQL;
      break;
    case TDriverKind::kFirebird:
      open = OpenFirebird;
      break;
    case TDriverKind::kODBC:
      open = OpenODBC;
      break;
    case TDriverKind::kNone:
      throw TDBError("driver '" + def->DriverID + "' is not available");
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

}  // namespace quorlin
