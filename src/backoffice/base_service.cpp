/*
 * Gives the services their common handling of failed reads, unusable numbers, paging and deletes
 * by id. FindPage passes its read through Required, so its caller gets a result set or an
 * exception, while DeleteById answers false for a blank id and lets CheckField throw for a
 * malformed one before a connection is borrowed. Nothing is kept between calls; connections and
 * tables come from the caller or live for one call.
 */
#include "backoffice/base_service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "backoffice/field_limits.h"
#include "common/log.h"

namespace quorlin::backoffice {
IDataSet Required(IDataSet ds, std::string_view table) {
  if (!ds) throw TServiceError("查询失败: " + std::string(table));
  return ds;
}

std::string FieldText(const TDSMemTable& table, std::string_view name) {
  if (!table.Active() || table.Eof()) return {};
  const TField* field = table.FindField(name);
  if (field == nullptr || field->IsNull()) return {};
  return field->AsString();
}

std::string FieldText(const IDataSet& ds, std::string_view name) {
  return ds ? FieldText(*ds->DS(), name) : std::string();
}

int32_t IntMember(const IJObject& map, std::string_view key, int32_t fallback) {
  if (!map) return fallback;
  const std::string text = map->GetS(key);
  const std::string_view digits = TrimText(text);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character it cannot use, so without the end test "12a" would
  // read as 12. It takes no plus sign either, so "+5" gives the fallback.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return fallback;
  }
  return value;
}

IJObject MembersExcept(const IJObject& map, std::initializer_list<std::string_view> excluded) {
  IJObject copy = NewJObject();
  if (!map || map->O() == nullptr) return copy;
  for (const TJsonValue::Member& member : map->O()->members()) {
    const bool skip = std::ranges::any_of(
        excluded, [&](std::string_view name) { return SameText(member.first, name); });
    if (!skip) copy->O()->Add(member.first, member.second);
  }
  return copy;
}

IDataSet FindPage(TDBItem& db, const ISQL& sql, int32_t page, int32_t limit) {
  // Callers count pages from 1 and Find from 0: page 3 is passed as 2, while 0 and -4 are first
  // raised to 1 and so passed as 0.
  const int32_t page_number = std::max(page, 1) - 1;
  return Required(db.Find(sql, page_number, std::max(limit, 0)), sql->getFrom());
}

IDataSet CurrentRowAsDataSet(const TDSMemTable& table) {
  IDataSet result = NewDataSet();
  std::vector<TFieldDef> defs;
  defs.reserve(table.FieldCount());
  for (size_t i = 0; i < table.FieldCount(); ++i) defs.push_back(table.FieldDef(i));
  TDSMemTable& copy = *result->DS();
  copy.StartLoading(defs);
  // Each field gets one load call, nulls included, in the order of defs; leaving a null out would
  // put the later values out of step with their columns.
  for (size_t i = 0; i < table.FieldCount(); ++i) {
    const TField& field = table.Fields(i);
    if (field.IsNull()) {
      copy.LoadNull();
    } else {
      copy.LoadValue(field.Text());
    }
  }
  copy.FinishLoading();
  return result;
}

void LogServiceFailure(std::string_view operation, const std::exception& error) {
  // Callers catch std::exception, so the kind is found at run time. A type that is neither of
  // these two, TRefusal included, is logged as 程序错误 without its text.
  const bool own = dynamic_cast<const TServiceError*>(&error) != nullptr;
  const bool database = dynamic_cast<const TDBError*>(&error) != nullptr;
  const std::string reason = own        ? error.what()
                             : database ? "数据库拒绝了操作或数据无效"
                                        : "程序错误";
  QueueLog(std::string(operation) + "失败:" + reason);
}

bool DeleteById(std::string_view table, std::string_view id) {
  // Has to come before CheckField, which accepts a blank value for an integer column and would let
  // a blank id go on to DelByKey.
  if (IsBlank(id)) return false;
  CheckField(table, "id", id);
  IConn conn = NewConn();
  return conn->DB().DelByKey(table, "id", id);
}

}  // namespace quorlin::backoffice
