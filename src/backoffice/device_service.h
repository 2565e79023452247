// The device service: factories (tb_factory), the units that own devices, and
// their devices (tb_device), whose numbers (DeviceID) are unique per factory.
//
// Every save, move and delete first checks the members that name a column
// against the column's limits and throws TRefusal (400) for one that does not
// fit (backoffice/field_limits.h), before any database work.
//
// Stateless: any number of threads may call it at once; each call borrows its
// own database handle for its duration.
#pragma once

#include <string_view>

#include "common/json.h"
#include "db/dataset.h"
#include "db/dbitem.h"

namespace quorlin {

class TDeviceService {
 public:
  // Page map "page" of map "limit" factories (a missing or 0 page reads as the
  // first, a missing or 0 limit as 1) with the total as Count; a non-blank map
  // "id" keeps that factory only. Throws TServiceError when the read fails.
  IDataSet getfactory(const IJObject& map) const;
  // Every device of factory map "factoryid" (of all factories when blank);
  // null when the query fails.
  IDataSet getdata(const IJObject& map) const;
  // The device row `id`; null for a blank id or a failed query.
  IDataSet getbyid(std::string_view id) const;
  // Saves a device: an empty map "ID" adds one carrying its factory's name and
  // uptime now, otherwise device "ID" is changed; every member that names a
  // column is copied. A DeviceID already used in the same factory gives
  // (-1, "该单位下设备编号已存在"); (0, "保存成功") or (-1, "保存失败").
  // Throws TServiceError when map "FactoryID" is blank or the factory query fails.
  TResData save(const IJObject& map) const;
  // Saves a factory (empty map "id": a new one), refusing a name or phone another
  // factory holds ("单位名称已存在", "联系电话已存在"): (0, "保存成功"), or
  // (-1, "操作异常") on any other failure.
  TResData savefactory(const IJObject& map) const;
  // Whether device `id` was deleted (false for a blank id).
  bool del(std::string_view id) const;
  // Whether factory `id` was deleted; its devices stay (false for a blank id).
  bool delfactory(std::string_view id) const;
};

}  // namespace quorlin
