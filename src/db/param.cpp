/*
 * Converts parameter values to and from text: one way by the type the variant holds, the other by
 * the field type, with the text itself as the fallback.
 */
#include "db/param.h"

#include <exception>

#include "common/json.h"
#include "db/memtable.h"

namespace quorlin {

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
    // stoll and stod throw when the text starts with no number or the number is out of range; the
    // catch then falls through to the last return, so "abc" for an integer type comes back as the
    // text "abc".
    if (IsIntegerType(type)) return static_cast<int64_t>(std::stoll(*text));
    if (IsDecimalType(type)) return std::stod(*text);
    if (type == TFieldType::ftBoolean) return TextToBoolWord(*text);
  } catch (const std::exception&) {
    // A value the server wrote in another form stays text.
  }
  return *text;
}

}  // namespace quorlin
