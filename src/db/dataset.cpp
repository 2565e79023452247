/*
 * Wraps an in-memory table as a result set and fills such a table from JSON text. Cursor, edit and
 * JSON calls go straight to the owned table; only the total of a paged read is kept beside it.
 */
#include "db/dataset.h"

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "db/sql_log.h"

namespace quorlin {
namespace {

// The text a member's value gives a text field; nested objects and arrays keep
// their JSON text, null leaves the field null.
std::optional<std::string> MemberText(const TJsonValue& value) {
  if (value.IsNull()) return std::nullopt;
  if (value.IsObject() || value.IsArray()) return value.ToJson();
  return DecodeLineBreakEscapes(value.ValueText());
}

}  // namespace

TDataSet::TDataSet() : FDataSet(std::make_unique<TDSMemTable>()) {}
TDataSet::~TDataSet() = default;

std::string TDataSet::toJSONArray() {
  return FDataSet ? FDataSet->toJSONArray() : "[]";
}
std::string TDataSet::toJSONObject() {
  return FDataSet ? FDataSet->toJSONObject() : "{}";
}
bool TDataSet::isEmpty() const {
  return FDataSet->IsEmpty();
}
bool TDataSet::Eof() const {
  return FDataSet->Eof();
}

int32_t TDataSet::Count() const {
  // A page of 20 rows out of 57 answers 57 once setCount(57) was called; a total of 0 counts as
  // unset and gives the rows held.
  return FCount != 0 ? FCount : static_cast<int32_t>(FDataSet->RecordCount());
}

void TDataSet::Next() {
  FDataSet->Next();
}
void TDataSet::Post() {
  FDataSet->Post();
}
void TDataSet::Append() {
  FDataSet->Append();
}
void TDataSet::Edit() {
  FDataSet->Edit();
}

bool TDataSet::JsonToDataSet(std::string_view json, TDSMemTable& dataset) {
  try {
    const IJArray array = NewJArray(json);
    if (array->A() == nullptr) throw JsonError("not a JSON array: " + std::string(json));
    const auto& items = array->A()->items();
    // Returns before Close, which is what leaves the target untouched for "[]".
    if (items.empty()) return true;
    if (!items.front().IsObject()) throw JsonError("the first element is not an object");

    dataset.Close();
    dataset.FieldDefs().clear();
    // The first element alone decides the columns; later elements are matched to them by name.
    for (const auto& member : items.front().members()) {
      dataset.FieldDefs().push_back({member.first, TFieldType::ftWideString, 500});
    }
    dataset.CreateDataSet();
    // Insert puts a row ahead of the current one, so [a, b, c] is entered as c, b, a and ends up
    // in array order.
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
      dataset.Insert();
      for (const auto& [name, value] : item->members()) {
        TField& field = dataset.FieldByName(name);
        if (const auto text = MemberText(value)) {
          field.SetText(*text);
        } else {
          field.Clear();
        }
      }
      dataset.Post();
    }
    return true;
  } catch (const std::exception& error) {
    // Drops the half-filled row, so the table does not stay in insert state.
    if (dataset.State() == TDataSetState::dsInsert) dataset.Cancel();
    QueueLog(DbErrorForLog(error.what()));
    return false;
  }
}

IDataSet NewDataSet() {
  return std::make_shared<TDataSet>();
}

}  // namespace quorlin
