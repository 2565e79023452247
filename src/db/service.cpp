/*
 * Runs a stored procedure on a handle's connection and returns its rows as JSON text, and gives
 * services quoting and GUID helpers. Parameters are added before Open, which hands them to the
 * procedure call, and ToJSON comes after it.
 */
#include "db/service.h"

#include "common/random.h"
#include "db/paging.h"
#include "db/row_json.h"
#include "db/sql.h"

namespace quorlin {

TStoredProc::TStoredProc(TDBItem& DB, std::string_view StoredProcName) : FDb(DB) {
  // A failed connect leaves the procedure pointer null, which Open, AddParams and ToJSON test
  // first.
  if (!DB.TryConn()) return;
  FStoredProc = std::make_unique<TDBStoredProc>(DB.Conn());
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
  return FStoredProc->toJSONArray(TRowJsonForm::kStoredProc);
}

std::string TService::Q(std::string_view str) {
  return QuotedSQL(str);
}

std::string TService::GetGUID() {
  return TTool::GetGUID();
}

}  // namespace quorlin
