// The PostgreSQL driver (libpq). Values travel in text form; standard_conforming
// strings stay on, so doubling single quotes is a complete quoting rule.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>

#include "common/text.h"
#include "db/driver.h"
#include "db/drivers/peer_socket.h"
#include "db/drivers/pg_routine.h"
#include "db/drivers/server_text.h"

namespace quorlin {
namespace {

// Type OIDs of the server's catalogue (pg_type).
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kFloat4 = 700,
  kFloat8 = 701,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700,
  kJsonb = 3802,
};

// Character columns of every width (char(n), uuid, names) map onto text types,
// so that their JSON values are quoted.
TFieldType TypeOfOid(Oid type) {
  switch (type) {
    case kBool:
      return TFieldType::ftBoolean;
    case kBytea:
      return TFieldType::ftBlob;
    case kInt8:
      return TFieldType::ftLargeint;
    case kInt2:
      return TFieldType::ftSmallint;
    case kInt4:
      return TFieldType::ftInteger;
    case kOid:
      return TFieldType::ftLongWord;
    case kFloat4:
      return TFieldType::ftSingle;
    case kFloat8:
      return TFieldType::ftFloat;
    case kNumeric:
      return TFieldType::ftFMTBcd;
    case kDate:
      return TFieldType::ftDate;
    case kTime:
      return TFieldType::ftTime;
    case kTimestamp:
      return TFieldType::ftDateTime;
    case kTimestampTz:
      return TFieldType::ftTimeStampOffset;
    case kText:
    case kJson:
    case kJsonb:
      return TFieldType::ftWideMemo;
    default:
      return TFieldType::ftWideString;
  }
}

struct ResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

struct ConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};

void LoadRows(PGresult* result, TDSMemTable& rows) {
  const int columns = PQnfields(result);
  std::vector<TFieldDef> defs;
  for (int i = 0; i < columns; ++i) {
    defs.push_back({PQfname(result, i), TypeOfOid(PQftype(result, i)), 0});
  }
  rows.StartLoading(defs);
  const int count = PQntuples(result);
  for (int row = 0; row < count; ++row) {
    for (int i = 0; i < columns; ++i) {
      if (PQgetisnull(result, row, i)) {
        rows.LoadNull();
        continue;
      }
      const std::string_view text(PQgetvalue(result, row, i),
                                  static_cast<size_t>(PQgetlength(result, row, i)));
      LoadServerText(rows, defs[i].DataType, text, "f");
    }
  }
  rows.FinishLoading();
}

class PgLink final : public TDriverConnection {
 public:
  explicit PgLink(const TConnectionDef& def) {
    const TLinkParams link = SplitLinkParams(def);
    std::vector<std::pair<std::string, std::string>> options = {
        {"host", link.server.empty() ? "localhost" : link.server},
        {"dbname", link.database},
        {"client_encoding", link.charset.empty() ? "UTF8" : link.charset},
        {"connect_timeout", "10"},
    };
    if (!link.port.empty()) options.emplace_back("port", link.port);
    if (!link.user.empty()) options.emplace_back("user", link.user);
    if (!link.password.empty()) options.emplace_back("password", link.password);
    AddLibraryOptions(def.Name, link.extra, options);

    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : options) {
      keys.push_back(key.c_str());
      values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_.reset(PQconnectdbParams(keys.data(), values.data(), 0));
    if (conn_ == nullptr) throw TDBError("out of memory");
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      throw TDBError(std::string(TrimText(PQerrorMessage(conn_.get()))));
    }
    // Notices ("table does not exist, skipping") are not errors; the library
    // would print them on standard error.
    PQsetNoticeProcessor(
        conn_.get(), [](void*, const char*) {}, nullptr);
    Run("set standard_conforming_strings = on", {}, nullptr);
  }

  // A server that ended the link (a restart) is seen here before a statement
  // is sent on it.
  bool Alive() override {
    return PQstatus(conn_.get()) == CONNECTION_OK && !PeerClosedSocket(PQsocket(conn_.get()));
  }
  // Class 57P: the server ended the session (shutting down, crashed, not
  // accepting links); the link goes with it.
  bool LinkLost() override {
    return PQstatus(conn_.get()) != CONNECTION_OK || last_state_.starts_with("57P");
  }

  TRunResult Run(std::string_view sql, std::span<const TBindValue> params,
                 TDSMemTable* rows) override {
    Result result;
    if (params.empty()) {
      // Without parameters a text may hold several statements; the last one's
      // result is what the library keeps.
      result.reset(PQexec(conn_.get(), std::string(sql).c_str()));
    } else {
      const std::vector<const char*> values = ValuesOf(params);
      const std::string* name = Prepared(sql, params.size());
      if (name == nullptr) {
        result.reset(PQexecParams(conn_.get(), std::string(sql).c_str(),
                                  static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                  nullptr, 0));
        return Outcome(result.get(), sql, rows);
      }
      result.reset(PQexecPrepared(conn_.get(), name->c_str(), static_cast<int>(values.size()),
                                  values.data(), nullptr, nullptr, 0));
      // A statement prepared before its table's columns changed, or one the
      // server no longer holds, did not run: outside a transaction it is
      // prepared anew and run once more.
      if (StalePrepared(result.get()) && PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) {
        prepared_.erase(std::string(sql));
        name = Prepared(sql, params.size());
        if (name != nullptr) {
          result.reset(PQexecPrepared(conn_.get(), name->c_str(), static_cast<int>(values.size()),
                                      values.data(), nullptr, nullptr, 0));
        }
      }
    }
    return Outcome(result.get(), sql, rows);
  }

  // The runs go out in pipeline mode, followed by one sync: one round trip,
  // and the server runs them as one implicit transaction (outside an explicit
  // one), so that they take effect together or not at all.
  int64_t RunEach(std::string_view sql, std::span<const std::vector<TBindValue>> param_rows,
                  std::span<TDSMemTable* const> rows) override {
    if (param_rows.empty()) return 0;
    const size_t param_count = param_rows.front().size();
    for (const std::vector<TBindValue>& params : param_rows) {
      if (params.size() != param_count) throw TDBError("every run needs the same number of values");
    }
    PGconn* conn = conn_.get();
    const std::string* name = Prepared(sql, param_count);
    if (name == nullptr) return TDriverConnection::RunEach(sql, param_rows, rows);
    if (PQenterPipelineMode(conn) != 1) throw TDBError(LibraryError());
    int64_t affected = 0;
    std::optional<TDBError> failure;
    size_t sent = 0;
    for (const std::vector<TBindValue>& params : param_rows) {
      const std::vector<const char*> values = ValuesOf(params);
      if (PQsendQueryPrepared(conn, name->c_str(), static_cast<int>(values.size()), values.data(),
                              nullptr, nullptr, 0) != 1) {
        failure.emplace(LibraryError());
        break;
      }
      ++sent;
    }
    if (PQpipelineSync(conn) != 1 && !failure) failure.emplace(LibraryError());
    // Every run sent has its results, then nullptr; the sync its own result.
    for (size_t i = 0; i < sent; ++i) {
      for (Result result(PQgetResult(conn)); result != nullptr; result.reset(PQgetResult(conn))) {
        if (failure) continue;  // read and dropped: the first failure is the one reported
        try {
          affected += Outcome(result.get(), sql, rows.empty() ? nullptr : rows[i]).affected;
        } catch (const TDBError& error) {
          failure.emplace(error);
        }
      }
    }
    while (PQstatus(conn) == CONNECTION_OK) {
      Result result(PQgetResult(conn));
      if (result == nullptr || PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) break;
    }
    if (PQexitPipelineMode(conn) != 1 && !failure) failure.emplace(LibraryError());
    if (failure) throw *failure;
    return affected;
  }

  bool AtomicBatches() const override { return true; }

  std::string Placeholder(size_t index) const override { return "$" + std::to_string(index); }

  std::string QuoteIdentifier(std::string_view name) const override {
    return QuotedIdentifier(name, '"');
  }

  bool InsertReturnsRow() const override { return true; }

  std::vector<std::string> PrimaryKey(std::string_view table) override {
    TDSMemTable columns;
    const TBindValue name{TFieldType::ftString, std::string(table)};
    Run("select a.attname from pg_index i join pg_attribute a on a.attrelid = i.indrelid"
        " and a.attnum = any(i.indkey) where i.indrelid = $1::regclass and i.indisprimary"
        " order by array_position(i.indkey::int2[], a.attnum)",
        {&name, 1}, &columns);
    std::vector<std::string> key;
    for (columns.First(); !columns.Eof(); columns.Next()) key.push_back(columns.GetS("attname"));
    return key;
  }

  bool CallProcedure(std::string_view name, std::vector<TProcParam>& params,
                     TDSMemTable& rows) override {
    return CallPostgreSQLRoutine(*this, name, params, rows);
  }

 private:
  // At most this many statements are kept prepared on one link; later ones
  // run unprepared.
  static constexpr size_t kMostPrepared = 256;

  static std::vector<const char*> ValuesOf(std::span<const TBindValue> params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const TBindValue& param : params) {
      values.push_back(param.text ? param.text->c_str() : nullptr);
    }
    return values;
  }

  std::string LibraryError() const { return std::string(TrimText(PQerrorMessage(conn_.get()))); }

  // The name under which `sql` is prepared on this link, preparing it on its
  // first use; nullptr when it is not to be kept (the cache is full). A
  // statement the server refuses to prepare throws, as running it would.
  const std::string* Prepared(std::string_view sql, size_t param_count) {
    const auto known = prepared_.find(sql);
    if (known != prepared_.end()) return &known->second;
    if (prepared_.size() >= kMostPrepared) return nullptr;
    std::string name = "quorlin_" + std::to_string(++prepared_count_);
    const std::string text(sql);
    const Result result(
        PQprepare(conn_.get(), name.c_str(), text.c_str(), static_cast<int>(param_count), nullptr));
    Outcome(result.get(), sql, nullptr);
    return &prepared_.emplace(text, std::move(name)).first->second;
  }

  static bool StalePrepared(PGresult* result) {
    if (PQresultStatus(result) != PGRES_FATAL_ERROR) return false;
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state != nullptr &&
           (std::string_view(state) == "0A000" || std::string_view(state) == "26000");
  }

  // What a finished statement gave: its rows loaded into `rows`, or its
  // affected-row count. Throws TDBError for a failed one.
  TRunResult Outcome(PGresult* result, std::string_view sql, TDSMemTable* rows) {
    TRunResult outcome;
    switch (PQresultStatus(result)) {
      case PGRES_TUPLES_OK:
        outcome.has_rows = true;
        if (rows != nullptr) LoadRows(result, *rows);
        break;
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        outcome.affected = std::atoll(PQcmdTuples(result));
        break;
      default: {
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        last_state_ = state != nullptr ? state : "";
        // A prepared statement the server no longer has (DISCARD, DEALLOCATE)
        // or whose result changed with the table's columns is prepared anew
        // on its next use.
        if (StalePrepared(result)) prepared_.erase(std::string(sql));
        throw TDBError(std::string(
            TrimText(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_.get()))));
      }
    }
    return outcome;
  }

  // Passes the definition's other parameters that libpq knows by name (letter
  // case ignored) on to it.
  static void AddLibraryOptions(const std::string& def_name,
                                const std::vector<std::pair<std::string, std::string>>& extra,
                                std::vector<std::pair<std::string, std::string>>& options) {
    if (extra.empty()) return;
    std::vector<std::string> known;
    PQconninfoOption* defaults = PQconndefaults();
    for (PQconninfoOption* option = defaults; option && option->keyword; ++option) {
      known.emplace_back(option->keyword);
    }
    PQconninfoFree(defaults);
    for (const auto& [name, value] : extra) {
      const std::string keyword = LowerCase(name);
      if (std::find(known.begin(), known.end(), keyword) == known.end()) {
        ReportUnknownParam(def_name, name);
        continue;
      }
      const auto same = [&](const auto& option) { return option.first == keyword; };
      const auto existing = std::find_if(options.begin(), options.end(), same);
      if (existing != options.end()) {
        existing->second = value;
      } else {
        options.emplace_back(keyword, value);
      }
    }
  }

  std::unique_ptr<PGconn, ConnCloser> conn_;
  std::string last_state_;  // SQLSTATE of the last failed statement
  // Statements prepared on this link: text -> name.
  std::map<std::string, std::string, std::less<>> prepared_;
  uint64_t prepared_count_ = 0;
};

}  // namespace

std::unique_ptr<TDriverConnection> OpenPostgreSQL(const TConnectionDef& def) {
  return std::make_unique<PgLink>(def);
}

}  // namespace quorlin
