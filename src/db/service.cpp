#include "db/service.h"

#include <cctype>
#include <cstdio>

#include "common/log.h"
#include "common/random.h"
#include "config/config.h"
#include "db/paging.h"
#include "db/sql.h"
#include "db/sql_log.h"

namespace quorlin {
namespace {

bool WrittenUnquoted(TFieldType type) {
  switch (type) {
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint:
    case TFieldType::ftShortint:
    case TFieldType::ftAutoInc:
    case TFieldType::ftSingle:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return true;
    default:
      return false;
  }
}

// A JSON string with only the escapes JSON requires.
void AppendJsonText(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendField(std::string& out, const TField& field) {
  out += '"';
  std::string key = field.FieldName();
  if (Config().JsonToLower) {
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  out += key;
  out += "\":";
  const std::string_view text = field.Text();
  if (field.DataType() == TFieldType::ftBoolean) {
    if (text.empty()) out += '0';
    for (const char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else if (WrittenUnquoted(field.DataType())) {
    if (text.empty()) {
      out += '0';
    } else {
      out += text;
    }
  } else {
    AppendJsonText(out, text);
  }
}

}  // namespace

TStoredProc::TStoredProc(TDBItem& DB, std::string_view StoredProcName) : FDb(DB) {
  if (!DB.TryConn()) return;
  FStoredProc = std::make_unique<TDBStoredProc>(DB.Conn);
  FStoredProc->StoredProcName = StoredProcName;
}

bool TStoredProc::Open() {
  return FStoredProc ? FStoredProc->OpenOrExecute() : false;
}

void TStoredProc::AddParams(std::string_view FieldName, TFieldType FieldType,
                            TParamValue ParamValue, TParamType ParamType) {
  if (!FStoredProc) return;
  const std::string name =
      IsMSSQLDriver(FDb.DriverName()) ? "@" + std::string(FieldName) : std::string(FieldName);
  FStoredProc->Params.push_back({name, name, FieldType, std::move(ParamValue), ParamType});
}

std::string TStoredProc::ToJSON() {
  if (!FStoredProc) return {};
  try {
    TDBStoredProc& rows = *FStoredProc;
    std::string out = "[";
    if (rows.Active()) {
      for (rows.First(); !rows.Eof(); rows.Next()) {
        if (out.size() > 1) out += ',';
        out += '{';
        for (size_t i = 0; i < rows.FieldCount(); ++i) {
          if (i > 0) out += ',';
          AppendField(out, rows.Fields(i));
        }
        out += '}';
      }
    }
    out += ']';
    return out;
  } catch (const std::exception& error) {
    QueueLog(DbErrorForLog(error.what()));
    return {};
  }
}

std::string TService::Q(std::string_view str) {
  return QuotedSQL(str);
}

std::string TService::GetGUID() {
  return TTool::GetGUID();
}

}  // namespace quorlin
