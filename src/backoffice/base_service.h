// Rules shared by the seven back-office services: how a missing result set ends
// a request, how request values become SQL literals, paging counted from 1, and
// the row and member helpers the services build their answers with.
//
// Every function here is stateless and may be called from several threads at
// once; the database handles passed in belong to the calling thread.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text.h"
#include "db/db.h"

namespace quorlin {

// Raised by a service when a query its rule depends on gave no result set, or
// when the request lacks a value the operation cannot go without. The dispatch
// pipeline turns it into the server-error page.
class TServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace backoffice {

// `ds` itself; throws TServiceError naming `table` when the query failed (null).
IDataSet Required(IDataSet ds, std::string_view table);

// The text of column `name` in the current row; empty when the table has no
// such column, no current row, or the value is null.
std::string FieldText(const TDSMemTable& table, std::string_view name);
std::string FieldText(const IDataSet& ds, std::string_view name);

// The member `key` of `map` read as a whole number; `fallback` when it is
// missing, blank or not a number that fits.
int32_t IntMember(const IJObject& map, std::string_view key, int32_t fallback);

// A copy of `map` without the members named in `excluded` (letter case
// ignored, as column names are).
IJObject MembersExcept(const IJObject& map, std::initializer_list<std::string_view> excluded);

// Page `page` (counted from 1; below 1 reads as 1) of `limit` rows (below 0
// reads as 0) of `sql`, its Count the total of matching rows. Throws
// TServiceError when the read fails.
IDataSet FindPage(TDBItem& db, const ISQL& sql, int32_t page, int32_t limit);

// A result set holding a copy of the current row of `table` only.
IDataSet CurrentRowAsDataSet(const TDSMemTable& table);

// Deletes the row of `table` whose id is `id` (quoted); whether one went.
// A blank id deletes nothing; one that is not a whole number throws TRefusal
// (400) before any database work.
bool DeleteById(std::string_view table, std::string_view id);

// Logs in one line that `operation` failed and why. Only a TServiceError's
// own text is written: the message of a database or field error may quote the
// values of the row (a name, a password verifier), so it is written as a
// generic reason.
void LogServiceFailure(std::string_view operation, const std::exception& error);

inline TResData Result(int32_t code, std::string_view message) {
  TResData res;
  res.Value(code, message);
  return res;
}

}  // namespace backoffice
}  // namespace quorlin
