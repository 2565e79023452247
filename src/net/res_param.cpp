#include "net/res_param.h"

#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "common/datetime.h"
#include "common/log.h"
#include "common/text.h"
#include "common/text_lists.h"

namespace quorlin {
namespace {

constexpr std::string_view kNotJsonMessage = "返回数据不是有效JSON格式或没有包含list节点，注意小写";
constexpr std::string_view kBadRowsMessage = "返回数据格式错误!";
constexpr int32_t kTextFieldSize = 5000;

// Date-time texts are taken only at these lengths.
std::optional<TDateTime> DateTimeOfText(std::string_view text) {
  if (text.size() < 9 || text.size() > 29) return std::nullopt;
  return TextToDateTime(text);
}

TFieldDef FieldDefOf(const std::string& name, const TJsonValue& value) {
  switch (value.kind()) {
    case JsonKind::kNumber:
      if (value.text().find('.') != std::string::npos) return {name, TFieldType::ftCurrency, 0};
      return {name, TFieldType::ftInteger, 0};
    case JsonKind::kTrue:
    case JsonKind::kFalse:
      return {name, TFieldType::ftBoolean, 0};
    case JsonKind::kString:
      if (DateTimeOfText(value.text())) return {name, TFieldType::ftDateTime, 0};
      break;
    default:
      break;
  }
  return {name, TFieldType::ftWideString, kTextFieldSize};
}

// The text of a member's value: a scalar's value text ("null" for null), the
// compact JSON of an object or array; escaped line breaks turned into real ones.
std::string MemberText(const TJsonValue& value) {
  if (value.IsObject() || value.IsArray()) return DecodeLineBreakEscapes(value.ToJson());
  return DecodeLineBreakEscapes(value.ValueText());
}

// Texts that "is" fields read as flags.
bool IsFlagText(std::string_view text) {
  return text.empty() || text == "0" || text == "1" || SameText(text, "true") ||
         SameText(text, "false") || SameText(text, "null");
}

void StoreValue(TField& field, const std::string& value) {
  if (const auto moment = DateTimeOfText(value)) {
    field.SetDateTime(*moment);
    return;
  }
  const bool boolean_field = field.DataType() == TFieldType::ftBoolean;
  if (field.FieldName().starts_with("is") && (boolean_field || IsFlagText(value))) {
    field.SetBoolean(value == "1" || SameText(value, "true"));
    return;
  }
  // A date-time field cannot hold a placeholder of 1988 that is not a date text
  // (a peer's "empty" date in its own notation); it stays empty. Elsewhere such
  // a value is data (a phone or order number, a year) and is kept.
  const bool date_placeholder =
      IsDateTimeType(field.DataType()) && value.find("1988") != std::string::npos;
  if (value.empty() || SameText(value, "null") || date_placeholder) return;
  field.SetText(value);
}

// Removes every row and keeps the structure.
void DeleteAllRows(TDSMemTable& ds) {
  std::vector<TFieldDef> defs;
  defs.reserve(ds.FieldCount());
  for (size_t i = 0; i < ds.FieldCount(); ++i) defs.push_back(ds.FieldDef(i));
  ds.StartLoading(std::move(defs));
  ds.FinishLoading();
}

void FillRows(TDSMemTable& ds, const std::vector<TJsonValue>& rows) {
  if (ds.FieldCount() == 0 && ds.FieldDefs().empty()) {
    if (!rows.front().IsObject()) throw JsonError("the first row is not a JSON object");
    for (const auto& [name, value] : rows.front().members()) {
      ds.FieldDefs().push_back(FieldDefOf(name, value));
    }
  }
  if (!ds.Active()) ds.CreateDataSet();
  DeleteAllRows(ds);
  for (size_t row = 0; row < rows.size(); ++row) {
    const TJsonValue& element = rows[row];
    if (!element.IsObject()) {
      throw JsonError("row " + std::to_string(row + 1) + " is not a JSON object");
    }
    ds.Append();
    for (size_t i = 0; i < ds.FieldCount(); ++i) {
      TField& field = ds.Fields(i);
      if (field.FieldName().empty()) continue;
      if (const TJsonValue* member = element.Find(field.FieldName())) {
        StoreValue(field, MemberText(*member));
      }
    }
    ds.Post();
  }
  ds.First();
}

}  // namespace

bool TResParam::toDS(TDSMemTable& ds, bool isClear) {
  if (StatCode != 200) return false;

  const auto not_json = [this] {
    StatCode = 500;
    Message_ = kNotJsonMessage;
    return false;
  };
  // The rows as JSON text: an object's "data" member, or the object as the one
  // row of an array, or the body itself.
  std::string text(TrimText(Body));
  if (text.starts_with('{') && text.ends_with('}')) {
    TJsonValue object;
    if (!ParseJson(text, object)) return not_json();
    if (const TJsonValue* data = object.Find("data")) {
      text = data->ToJson();
    } else {
      text.assign(1, '[');
      object.AppendJson(text);
      text += ']';
    }
  }
  if (text.empty() || text == "null") {
    if (ds.Active()) DeleteAllRows(ds);
    return true;
  }
  TJsonValue rows;
  if (!ParseJson(text, rows) || !rows.IsArray()) return not_json();
  if (isClear) {
    ds.Close();
    ds.FieldDefs().clear();
  }
  if (rows.items().empty()) return true;

  try {
    FillRows(ds, rows.items());
    return true;
  } catch (const std::exception& error) {
    if (ds.State() == TDataSetState::dsInsert) ds.Cancel();
    QueueLog(error.what());
    StatCode = 500;
    Message_ = std::string(kBadRowsMessage) + "\r" + error.what();
    return false;
  }
}

IDataSet TResParam::toDSI() {
  IDataSet data_set = NewDataSet();
  return toDS(*data_set->DS(), true) ? data_set : nullptr;
}

}  // namespace quorlin
