/*
 * Pages through, reads, saves and deletes the rows of one table, leaving paging and deletion to
 * the shared back-office helpers. A save passes the field limits, then two checks for duplicates,
 * and only then opens and posts a row.
 */
#include "backoffice/model_service.h"

#include "backoffice/base_service.h"
#include "backoffice/field_limits.h"

namespace quorlin {

using backoffice::Result;

namespace {

constexpr std::string_view kModelTable = "tb_model";

}  // namespace

IDataSet TModelService::getdata(const IJObject& map) const {
  ISQL sql = NewSQL(kModelTable);
  sql->Order("id");
  IConn conn = NewConn();
  return backoffice::FindPage(conn->DB(), sql, backoffice::IntMember(map, "page", 1),
                              backoffice::IntMember(map, "limit", 0));
}

IDataSet TModelService::getone(std::string_view id) const {
  IConn conn = NewConn();
  return conn->DB().FindByKey(kModelTable, "id", id);
}

TResData TModelService::save(const IJObject& map) const {
  CheckFields(kModelTable, map);
  IConn conn = NewConn();
  TDB& db = conn->DB();
  TResData res;
  // On false the refusal is already in res, so it is returned as it is; the name is checked first
  // and hides a clash of the memo.
  if (!db.isEmpty(kModelTable, "id", "name", "业务名称", map, res)) return res;
  if (!db.isEmpty(kModelTable, "id", "memo", "业务描述", map, res)) return res;

  const std::string id = map->GetS("id");
  try {
    TDSQuery* row = IsBlank(id) ? db.Add(kModelTable) : db.Edit(kModelTable, "id", id);
    if (row == nullptr) return Result(-1, "保存失败");
    // The id only selects the row; copying it would write a blank id into a new one.
    row->SetValues(backoffice::MembersExcept(map, {"id"}));
    row->Post();
    return Result(0, "保存成功");
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("保存业务模型", error);
    return Result(-1, "保存失败");
  }
}

bool TModelService::del(std::string_view id) const {
  return backoffice::DeleteById(kModelTable, id);
}

}  // namespace quorlin
