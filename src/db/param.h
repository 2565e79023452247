// Parameters of stored procedures and bound statements: the direction of a
// parameter, its value (null, integer, floating, boolean or text), the text a
// value is bound as and the value a server's text stands for.
//
// Thread safety: plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "db/field.h"

namespace quorlin {

// Parameters of a stored procedure and of bound statements.
enum class TParamType : uint8_t { ptInput, ptOutput, ptInputOutput, ptResult };

// A parameter value: null, integer, floating, boolean or text.
using TParamValue = std::variant<std::monostate, int64_t, double, bool, std::string>;

// The text of a value as it is bound (integers in decimal, floating values with
// 15 significant digits, "true"/"false"); nullopt for null.
std::optional<std::string> ParamValueText(const TParamValue& value);
// An output parameter's value from the text the server gave, typed by `type`
// (text the type does not read stays text); null for nullopt.
TParamValue ParamValueFromText(TFieldType type, const std::optional<std::string>& text);

struct TProcParam {
  std::string Name;
  std::string DisplayName;
  TFieldType DataType = TFieldType::ftUnknown;
  TParamValue Value;
  TParamType ParamType = TParamType::ptInput;
};

}  // namespace quorlin
