// The MySQL / MariaDB driver (libmariadb). Every link adds NO_BACKSLASH_ESCAPES
// to its sql_mode, so that a backslash in a quoted literal is an ordinary
// character and doubling single quotes is a complete quoting rule.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/text.h"
#include "db/driver.h"
#include "db/drivers/peer_socket.h"
#include "db/drivers/server_text.h"
#include "db/sql.h"

namespace quorlin {
namespace {

constexpr unsigned kBinaryCharset = 63;

TFieldType TypeOfField(const MYSQL_FIELD& field) {
  const bool is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
  const bool is_binary = field.charsetnr == kBinaryCharset;
  switch (field.type) {
    case MYSQL_TYPE_TINY:
      if (field.length == 1) return TFieldType::ftBoolean;  // tinyint(1), BOOLEAN
      return is_unsigned ? TFieldType::ftByte : TFieldType::ftShortint;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:
      return is_unsigned ? TFieldType::ftWord : TFieldType::ftSmallint;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
      if ((field.flags & AUTO_INCREMENT_FLAG) != 0) return TFieldType::ftAutoInc;
      return is_unsigned ? TFieldType::ftLongWord : TFieldType::ftInteger;
    case MYSQL_TYPE_LONGLONG:
      return TFieldType::ftLargeint;
    case MYSQL_TYPE_FLOAT:
      return TFieldType::ftSingle;
    case MYSQL_TYPE_DOUBLE:
      return TFieldType::ftFloat;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return TFieldType::ftFMTBcd;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return TFieldType::ftDate;
    case MYSQL_TYPE_TIME:
      return TFieldType::ftTime;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return TFieldType::ftDateTime;
    case MYSQL_TYPE_BIT:
      return TFieldType::ftBytes;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_JSON:
      return is_binary ? TFieldType::ftBlob : TFieldType::ftWideMemo;
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_STRING:
      return is_binary ? TFieldType::ftBytes : TFieldType::ftWideString;
    default:
      return TFieldType::ftWideString;
  }
}

struct ResultCloser {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using Result = std::unique_ptr<MYSQL_RES, ResultCloser>;

struct StatementCloser {
  void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};

struct LinkCloser {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};

std::vector<TFieldDef> FieldDefs(MYSQL_RES* result) {
  const unsigned columns = mysql_num_fields(result);
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  std::vector<TFieldDef> defs;
  defs.reserve(columns);
  for (unsigned i = 0; i < columns; ++i) {
    defs.push_back(
        {fields[i].name, TypeOfField(fields[i]), static_cast<int32_t>(fields[i].length)});
  }
  return defs;
}

// One cell from the text the server sent for it; a boolean is false as "0".
void LoadCell(TDSMemTable& rows, TFieldType type, std::string_view text) {
  LoadServerText(rows, type, text, "0");
}

void LoadRows(MYSQL_RES* result, TDSMemTable& rows) {
  const std::vector<TFieldDef> defs = FieldDefs(result);
  rows.StartLoading(defs);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    for (size_t i = 0; i < defs.size(); ++i) {
      if (row[i] == nullptr) {
        rows.LoadNull();
      } else {
        LoadCell(rows, defs[i].DataType, std::string_view(row[i], lengths[i]));
      }
    }
  }
  rows.FinishLoading();
}

// The rows of an executed prepared statement. Every column is fetched as text,
// the form the library converts any server type to, so cells load as those of
// a plain query do; a cell longer than its buffer is fetched again whole.
class StatementRowReader {
 public:
  StatementRowReader(MYSQL_STMT* statement, MYSQL_RES* metadata)
      : statement_(statement), defs_(FieldDefs(metadata)) {
    const size_t columns = defs_.size();
    binds_.resize(columns);
    buffers_.assign(columns, std::string(kFirstCellBytes, '\0'));
    lengths_.resize(columns);
    nulls_.resize(columns);
    for (size_t i = 0; i < columns; ++i) Bind(i);
  }

  // False when the statement fails; its error is then the statement's.
  bool Read(TDSMemTable& rows) {
    if (mysql_stmt_bind_result(statement_, binds_.data()) != 0) return false;
    rows.StartLoading(defs_);
    for (;;) {
      const int status = mysql_stmt_fetch(statement_);
      if (status == MYSQL_NO_DATA) break;
      if (status == 1) return false;
      for (size_t i = 0; i < defs_.size(); ++i) {
        if (nulls_[i] != 0) {
          rows.LoadNull();
          continue;
        }
        if (lengths_[i] > buffers_[i].size() && !FetchWhole(i)) return false;
        LoadCell(rows, defs_[i].DataType, std::string_view(buffers_[i].data(), lengths_[i]));
      }
    }
    rows.FinishLoading();
    return true;
  }

 private:
  static constexpr size_t kFirstCellBytes = 256;

  void Bind(size_t i) {
    binds_[i] = MYSQL_BIND{};
    binds_[i].buffer_type = MYSQL_TYPE_STRING;
    binds_[i].buffer = buffers_[i].data();
    binds_[i].buffer_length = buffers_[i].size();
    binds_[i].length = &lengths_[i];
    binds_[i].is_null = &nulls_[i];
  }

  // Grows the cell's buffer to the cell, fetches it again, and keeps the larger
  // buffer bound for the rows that follow.
  bool FetchWhole(size_t i) {
    buffers_[i].resize(lengths_[i]);
    Bind(i);
    return mysql_stmt_fetch_column(statement_, &binds_[i], static_cast<unsigned>(i), 0) == 0 &&
           mysql_stmt_bind_result(statement_, binds_.data()) == 0;
  }

  MYSQL_STMT* statement_;
  const std::vector<TFieldDef> defs_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<std::string> buffers_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
};

class MySQLLink final : public TDriverConnection {
 public:
  explicit MySQLLink(const TConnectionDef& def) : mysql_(mysql_init(nullptr)) {
    if (mysql_ == nullptr) throw TDBError("out of memory");
    const TLinkParams link = SplitLinkParams(def);
    unsigned connect_timeout = 10;
    mysql_options(mysql_.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    const std::string charset = link.charset.empty() ? "utf8mb4" : link.charset;
    mysql_options(mysql_.get(), MYSQL_SET_CHARSET_NAME, charset.c_str());
    mysql_options(mysql_.get(), MYSQL_INIT_COMMAND,
                  "set session sql_mode = concat_ws(',', nullif(@@session.sql_mode, ''),"
                  " 'NO_BACKSLASH_ESCAPES')");
    for (const auto& [name, value] : link.extra) SetOption(def.Name, name, value);

    const unsigned port =
        link.port.empty() ? 0 : static_cast<unsigned>(std::atoi(link.port.c_str()));
    const unsigned long flags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS;
    if (mysql_real_connect(mysql_.get(), link.server.empty() ? "localhost" : link.server.c_str(),
                           link.user.c_str(), link.password.c_str(),
                           link.database.empty() ? nullptr : link.database.c_str(), port, nullptr,
                           flags) == nullptr) {
      throw TDBError(mysql_error(mysql_.get()));
    }
  }

  // A server that ended the link (a restart, wait_timeout) is seen here
  // before a statement is sent on it.
  bool Alive() override { return !lost_ && !PeerClosedSocket(mysql_get_socket(mysql_.get())); }
  bool LinkLost() override { return lost_; }
  // The library reports a statement it could not write as "server gone"; a
  // statement that failed while being prepared never ran either.
  bool StatementSent() override { return sent_ && last_error_ != CR_SERVER_GONE_ERROR; }

  TRunResult Run(std::string_view sql, std::span<const TBindValue> params,
                 TDSMemTable* rows) override {
    sent_ = false;
    return params.empty() ? RunText(std::string(sql), rows) : RunPrepared(sql, params, rows);
  }

  std::string Placeholder(size_t) const override { return "?"; }

  std::string QuoteIdentifier(std::string_view name) const override {
    return QuotedIdentifier(name, '`');
  }

  // MySQL servers have no "insert ... returning"; the assigned key comes from
  // the insert id instead.
  bool InsertReturnsRow() const override { return false; }

  std::vector<std::string> PrimaryKey(std::string_view table) override {
    const size_t dot = table.find('.');
    const std::string schema =
        dot == std::string_view::npos ? "database()" : QuotedSQL(table.substr(0, dot));
    const std::string_view name = dot == std::string_view::npos ? table : table.substr(dot + 1);
    TDSMemTable columns;
    RunText(
        "select COLUMN_NAME as name from information_schema.KEY_COLUMN_USAGE"
        " where TABLE_SCHEMA = " +
            schema + " and TABLE_NAME = " + QuotedSQL(name) +
            " and CONSTRAINT_NAME = 'PRIMARY' order by ORDINAL_POSITION",
        &columns);
    std::vector<std::string> key;
    for (columns.First(); !columns.Eof(); columns.Next()) key.push_back(columns.GetS("name"));
    return key;
  }

  // Input values go into the call as quoted literals; output and input-output
  // parameters through session variables, read back after the call.
  bool CallProcedure(std::string_view name, std::vector<TProcParam>& params,
                     TDSMemTable& rows) override {
    std::string arguments;
    std::string prologue;
    std::vector<std::pair<TProcParam*, std::string>> outputs;
    for (TProcParam& param : params) {
      if (param.ParamType == TParamType::ptResult) continue;
      if (!arguments.empty()) arguments += ",";
      const auto text = ParamValueText(param.Value);
      const std::string literal = text ? QuotedSQL(*text) : "null";
      if (param.ParamType == TParamType::ptInput) {
        arguments += literal;
        continue;
      }
      const std::string variable = "@quorlin_p" + std::to_string(outputs.size());
      prologue += "set " + variable + " = " + literal + ";";
      arguments += variable;
      outputs.emplace_back(&param, variable);
    }
    if (!prologue.empty()) RunText(prologue, nullptr);
    const bool has_rows =
        RunText("call " + std::string(name) + "(" + arguments + ")", &rows).has_rows;
    if (!outputs.empty()) {
      std::string select;
      for (const auto& [param, variable] : outputs)
        select += (select.empty() ? "select " : ",") + variable;
      TDSMemTable values;
      RunText(select, &values);
      for (size_t i = 0; i < outputs.size(); ++i) {
        const TField& field = values.Fields(i);
        outputs[i].first->Value = ParamValueFromText(
            outputs[i].first->DataType,
            field.IsNull() ? std::nullopt : std::optional<std::string>(field.AsString()));
      }
    }
    return has_rows;
  }

 private:
  void SetOption(const std::string& def_name, const std::string& name, const std::string& value) {
    const std::string key = LowerCase(name);
    const unsigned seconds = static_cast<unsigned>(std::atoi(value.c_str()));
    if (key == "connecttimeout" || key == "connect_timeout") {
      mysql_options(mysql_.get(), MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    } else if (key == "readtimeout" || key == "read_timeout") {
      mysql_options(mysql_.get(), MYSQL_OPT_READ_TIMEOUT, &seconds);
    } else if (key == "writetimeout" || key == "write_timeout") {
      mysql_options(mysql_.get(), MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    } else {
      ReportUnknownParam(def_name, name);
    }
  }

  // The server shutting down or killing the session ends the link too.
  [[noreturn]] void Fail(unsigned error, const char* message) {
    last_error_ = error;
    lost_ = error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST ||
            error == CR_CONNECTION_ERROR || error == CR_CONN_HOST_ERROR ||
            error == ER_SERVER_SHUTDOWN || error == ER_CONNECTION_KILLED;
    throw TDBError(message);
  }

  // Runs a text that may hold several statements; the first result set goes
  // into `rows`, every later one is read and dropped.
  TRunResult RunText(const std::string& sql, TDSMemTable* rows) {
    MYSQL* mysql = mysql_.get();
    sent_ = true;
    if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
      Fail(mysql_errno(mysql), mysql_error(mysql));
    }
    TRunResult outcome;
    for (;;) {
      if (mysql_field_count(mysql) > 0) {
        // Rows stream from the link into the table, without a second copy held
        // by the library; freeing the result reads and drops what is left.
        const Result result(mysql_use_result(mysql));
        if (result == nullptr) Fail(mysql_errno(mysql), mysql_error(mysql));
        if (!outcome.has_rows && rows != nullptr) {
          LoadRows(result.get(), *rows);
          if (mysql_errno(mysql) != 0) Fail(mysql_errno(mysql), mysql_error(mysql));
        }
        outcome.has_rows = true;
      } else {
        outcome.affected = static_cast<int64_t>(mysql_affected_rows(mysql));
        outcome.insert_id = static_cast<int64_t>(mysql_insert_id(mysql));
      }
      const int more = mysql_next_result(mysql);
      if (more < 0) break;
      if (more > 0) Fail(mysql_errno(mysql), mysql_error(mysql));
    }
    return outcome;
  }

  // Runs one statement with bound values; its result set, if any, goes into `rows`.
  TRunResult RunPrepared(std::string_view sql, std::span<const TBindValue> params,
                         TDSMemTable* rows) {
    const std::unique_ptr<MYSQL_STMT, StatementCloser> statement(mysql_stmt_init(mysql_.get()));
    if (statement == nullptr) throw TDBError("out of memory");
    MYSQL_STMT* stmt = statement.get();
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
      Fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    }
    std::vector<std::string> texts;
    texts.reserve(params.size());
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<char> nulls(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const TBindValue& param = params[i];
      // Booleans go to tinyint(1) columns as 1 and 0.
      const bool boolean = param.type == TFieldType::ftBoolean && param.text;
      texts.push_back(boolean ? (*param.text == "true" ? "1" : "0") : param.text.value_or(""));
      nulls[i] = param.text ? 0 : 1;
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = texts.back().data();
      binds[i].buffer_length = texts.back().size();
      binds[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_param(stmt, binds.data()) != 0) {
      Fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    }
    sent_ = true;
    if (mysql_stmt_execute(stmt) != 0) Fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    TRunResult outcome;
    const Result metadata(mysql_stmt_result_metadata(stmt));
    if (metadata != nullptr) {
      outcome.has_rows = true;
      if (rows != nullptr && !StatementRowReader(stmt, metadata.get()).Read(*rows)) {
        Fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
      }
      return outcome;
    }
    outcome.affected = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
    outcome.insert_id = static_cast<int64_t>(mysql_stmt_insert_id(stmt));
    return outcome;
  }

  std::unique_ptr<MYSQL, LinkCloser> mysql_;
  bool lost_ = false;
  bool sent_ = false;        // the last statement was handed to the library to send
  unsigned last_error_ = 0;  // of the last failure
};

}  // namespace

std::unique_ptr<TDriverConnection> OpenMySQL(const TConnectionDef& def) {
  return std::make_unique<MySQLLink>(def);
}

}  // namespace quorlin
