/*
 * Reads and stores factories and devices over a connection borrowed for each call. Both saves
 * follow one path: check the column limits, open a row by Add or Edit, look for duplicates, then
 * copy the members without the key and Post. A refusal on the way returns before Post is reached.
 * Exceptions from opening the row onwards are logged and answered with -1, while those thrown
 * earlier reach the caller.
 */
#include "backoffice/device_service.h"

#include "backoffice/base_service.h"
#include "backoffice/field_limits.h"

namespace quorlin {

using backoffice::DeleteById;
using backoffice::IntMember;
using backoffice::Required;
using backoffice::Result;

namespace {

constexpr std::string_view kFactoryTable = "tb_factory";
constexpr std::string_view kDeviceTable = "tb_device";

// A page or size of 0 or none counts as `fallback`.
int32_t PositiveOr(const IJObject& map, std::string_view key, int32_t fallback) {
  // Only 0 is replaced; a negative number passes through and is bounded by FindPage. A limit of 0
  // therefore becomes 1, while a limit of -5 becomes 0.
  const int32_t value = IntMember(map, key, 0);
  return value == 0 ? fallback : value;
}

}  // namespace

IDataSet TDeviceService::getfactory(const IJObject& map) const {
  ISQL sql = NewSQL(kFactoryTable);
  sql->AndEq("id", map->GetS("id"));
  sql->Order("id");
  IConn conn = NewConn();
  return backoffice::FindPage(conn->DB(), sql, PositiveOr(map, "page", 1),
                              PositiveOr(map, "limit", 1));
}

IDataSet TDeviceService::getdata(const IJObject& map) const {
  ISQL sql = NewSQL(kDeviceTable);
  sql->AndEq("FactoryID", map->GetS("factoryid"));
  sql->Order("id");
  IConn conn = NewConn();
  return conn->DB().Find(sql);
}

IDataSet TDeviceService::getbyid(std::string_view id) const {
  IConn conn = NewConn();
  return conn->DB().FindByKey(kDeviceTable, "id", id);
}

TResData TDeviceService::save(const IJObject& map) const {
  // Stands outside the try, so that its TRefusal reaches the caller with the message about the
  // field instead of being turned into 保存失败.
  CheckFields(kDeviceTable, map);
  const std::string id = map->GetS("ID");
  const std::string device_number = map->GetS("DeviceID");
  const std::string factory_id = map->GetS("FactoryID");
  // CheckFields accepts a blank integer, so a missing factory has to be stopped here, before it is
  // used as the key of the lookup and in the duplicate search.
  if (IsBlank(factory_id)) throw TServiceError("设备缺少所属单位");

  IConn conn = NewConn();
  TDB& db = conn->DB();
  const std::string factory_name = backoffice::FieldText(
      Required(db.FindByKey(kFactoryTable, "id", factory_id), kFactoryTable), "name");
  const bool adding = IsBlank(id);
  try {
    TDSQuery* row = adding ? db.Add(kDeviceTable) : db.Edit(kDeviceTable, "id", id);
    if (row == nullptr) return Result(-1, "保存失败");
    if (adding) {
      row->SetS("factory", factory_name);
      row->SetD("uptime", Now());
    }

    ISQL same_number = NewSQL(kDeviceTable);
    same_number->AndEq("DeviceID", device_number);
    same_number->AndEq("FactoryID", factory_id);
    // Leaves the device being edited out of the search. Without this, saving device 7 with its
    // number unchanged would find device 7 itself and be refused as a duplicate.
    if (!adding) same_number->AndNe("id", id);
    const IDataSet taken = db.Find(same_number);
    // A null result does not show that the number is free, so a failed search ends the save as
    // well, with the general message rather than the one about a duplicate.
    if (!taken) return Result(-1, "保存失败");
    if (!taken->isEmpty()) return Result(-1, "该单位下设备编号已存在");

    // The key column is never copied: "ID" names the row being changed, and
    // an empty one on a new device must leave the key to the database.
    row->SetValues(backoffice::MembersExcept(map, {"id"}));
    row->Post();
    return Result(0, "保存成功");
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("保存设备", error);
    return Result(-1, "保存失败");
  }
}

TResData TDeviceService::savefactory(const IJObject& map) const {
  CheckFields(kFactoryTable, map);
  IConn conn = NewConn();
  TDB& db = conn->DB();
  const std::string id = map->GetS("id");
  try {
    TDSQuery* row = IsBlank(id) ? db.Add(kFactoryTable) : db.Edit(kFactoryTable, "id", id);
    if (row == nullptr) return Result(-1, "操作异常");
    TResData res;
    // A false result ends the save before Post and returns the answer that the check left in
    // `res`. The name is tested first, so when both name and phone are taken the client hears
    // about the name.
    if (!db.isEmpty(kFactoryTable, "id", "name", "单位名称", map, res)) return res;
    if (!db.isEmpty(kFactoryTable, "id", "phone", "联系电话", map, res)) return res;
    row->SetValues(backoffice::MembersExcept(map, {"id"}));
    row->Post();
    return Result(0, "保存成功");
  } catch (const std::exception& error) {
    backoffice::LogServiceFailure("保存单位", error);
    return Result(-1, "操作异常");
  }
}

// An id such as "7x" does not give false: the id column has an integer limit, so DeleteById throws
// TRefusal for it.
bool TDeviceService::del(std::string_view id) const {
  return DeleteById(kDeviceTable, id);
}

bool TDeviceService::delfactory(std::string_view id) const {
  return DeleteById(kFactoryTable, id);
}

}  // namespace quorlin
