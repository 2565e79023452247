/*
 * Turns the text a server sends into the forms the row table and parameters keep. Date-times first
 * try a cheap check of their shape, which yields a view without allocating; only texts that fail
 * it are parsed through the calendar, and those that fail that too pass through unchanged. Cells
 * are dispatched by field type, while output parameters are matched to result columns by name.
 */
#include "db/drivers/server_text.h"

#include <cctype>
#include <cstdlib>

#include "common/datetime.h"

namespace quorlin {

namespace {
// Whether `text` is already "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS".
bool InDateTimeTextForm(std::string_view text) {
  static constexpr std::string_view kPattern = "0000-00-00 00:00:00";
  // Ten characters is the date alone, compared with the first ten of the pattern.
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
  // Searching from index 10 skips the date part: "2024-05-01 10:20:30.25" is cut to "2024-05-01
  // 10:20:30".
  const size_t fraction = text.find('.', 10);
  if (fraction != std::string_view::npos) text = text.substr(0, fraction);
  if (!InDateTimeTextForm(text)) return std::nullopt;
  // Midnight is kept as the date alone. The result is a view into server_text, so it must not
  // outlive the caller's buffer.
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

void CopyOutputParams(const TDSMemTable& result, std::vector<TProcParam>& params) {
  for (TProcParam& param : params) {
    if (param.ParamType == TParamType::ptInput) continue;
    const TField* field = result.FindField(param.Name);
    // A parameter without a matching column keeps the value it had.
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
      // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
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

}  // namespace quorlin
