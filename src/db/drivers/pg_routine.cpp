/*
 * Runs a PostgreSQL routine by first asking the catalog for its kind, then building one argument
 * list and sending it in a CALL or a select. The kind must be known before the arguments are
 * written, because only a procedure gets a place for its pure output parameters. Values that come
 * back go into the caller's parameter list by name.
 */
#include "db/drivers/pg_routine.h"

#include <string>

#include "db/drivers/server_text.h"

namespace quorlin {

namespace {
// Whether the routine is a procedure (false for a function, and when the name
// is not found, so that the server reports the error on the call).
bool IsProcedure(TDriverConnection& link, std::string_view name) {
  TDSMemTable kind;
  const TBindValue routine{TFieldType::ftString, std::string(name)};
  // to_regproc gives null for an unknown or overloaded name; the lower-cased bare name is matched
  // then. The name is bound once per marker, since a link may use plain "?" markers.
  link.Run("select prokind::text from pg_proc where oid = to_regproc(" + link.Placeholder(1) +
               ")::oid or (to_regproc(" + link.Placeholder(2) + ") is null and proname = lower(" +
               link.Placeholder(3) + ")) limit 1",
           std::vector<TBindValue>(3, routine), &kind);
  return !kind.IsEmpty() && kind.Fields(0).AsString() == "p";
}
}  // namespace

bool CallPostgreSQLRoutine(TDriverConnection& link, std::string_view name,
                           std::vector<TProcParam>& params, TDSMemTable& rows) {
  const bool is_procedure = IsProcedure(link, name);
  std::vector<TBindValue> values;
  std::string arguments;
  for (const TProcParam& param : params) {
    if (param.ParamType == TParamType::ptResult) continue;
    const bool is_input =
        param.ParamType == TParamType::ptInput || param.ParamType == TParamType::ptInputOutput;
    if (!is_input && !is_procedure) continue;
    if (!arguments.empty()) arguments += ",";
    if (is_input) {
      values.push_back({param.DataType, ParamValueText(param.Value)});
      // Numbered by values bound so far, so a null takes no number: in, out, in for a procedure
      // gives "$1,null,$2" with $n markers.
      arguments += link.Placeholder(values.size());
    } else {
      arguments += "null";
    }
  }
  if (is_procedure) {
    TDSMemTable outputs;
    if (link.Run("call " + std::string(name) + "(" + arguments + ")", values, &outputs).has_rows &&
        !outputs.IsEmpty()) {
      CopyOutputParams(outputs, params);
    }
    return false;
  }
  if (!link.Run("select * from " + std::string(name) + "(" + arguments + ")", values, &rows)
           .has_rows) {
    return false;
  }
  if (!rows.IsEmpty()) CopyOutputParams(rows, params);
  return true;
}

}  // namespace quorlin
