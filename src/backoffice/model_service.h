// The model service: business models (tb_model), listed by page and edited
// through their form columns.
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

class TModelService {
 public:
  // Page map "page" (from 1) of map "limit" models with the total as Count.
  // Throws TServiceError when the read fails.
  IDataSet getdata(const IJObject& map) const;
  // The model row `id`; null for a blank id or a failed query.
  IDataSet getone(std::string_view id) const;
  // Refuses a name or memo another model holds ("业务名称已存在",
  // "业务描述已存在"); otherwise adds (empty map "id") or changes model "id"
  // with every member that names a column: (0, "保存成功") or (-1, "保存失败").
  TResData save(const IJObject& map) const;
  // Whether model `id` was deleted (false for a blank id).
  bool del(std::string_view id) const;
};

}  // namespace quorlin
