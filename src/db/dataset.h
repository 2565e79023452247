// Result sets: IDataSet is a reference-counted handle on an in-memory table
// (TDSMemTable) with a cursor, typed field access, a total count for paged reads
// and the JSON text forms that controllers send unchanged.
//
// JSON of a row: {"key":value,...} in field order; the key is the field's display
// name (lower-cased when the configuration's JsonToLower is on). Text, dates and
// times are quoted and escaped as UnicodeEncode does (a "?" stays plain; a null is
// ""); booleans are true/false; every other type is written as its text; an
// unquoted null is written as 0 (db/row_json.h holds the rule per type).
//
// Thread safety: a result set belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "db/memtable.h"

namespace quorlin {

class TDataSet {
 public:
  TDataSet();
  ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  TDSMemTable* DS() { return FDataSet.get(); }
  std::string toJSONArray();
  std::string toJSONObject();
  bool isEmpty() const;
  bool Eof() const;
  // The total set by a paged read, otherwise the rows held.
  int32_t Count() const;
  void Next();
  void Post();
  void Append();
  void Edit();
  void setCount(int32_t n) { FCount = n; }

  // Fills `dataset` from a JSON array of objects: one text field (500 characters)
  // per member of the first element, one row per element in array order, with
  // "\r" and "\n" (backslash and letter) turned back into CR and LF. "[]" leaves
  // the target as it was. Returns false (and logs the error) on failure; the rows
  // posted so far stay.
  static bool JsonToDataSet(std::string_view json, TDSMemTable& dataset);

  // Typed access on the table (see TDSMemTable).
  std::string GetS(std::string_view name) const { return FDataSet->GetS(name); }
  int32_t GetI(std::string_view name) const { return FDataSet->GetI(name); }
  bool GetB(std::string_view name) const { return FDataSet->GetB(name); }
  TDateTime GetD(std::string_view name) const { return FDataSet->GetD(name); }
  double GetF(std::string_view name) const { return FDataSet->GetF(name); }
  void setS(std::string_view name, std::string_view value) { FDataSet->SetS(name, value); }
  void setI(std::string_view name, int32_t value) { FDataSet->SetI(name, value); }
  void SetB(std::string_view name, bool value) { FDataSet->SetB(name, value); }
  void setD(std::string_view name, TDateTime value) { FDataSet->SetD(name, value); }
  void SetF(std::string_view name, double value) { FDataSet->SetF(name, value); }

 private:
  int32_t FCount = 0;
  std::unique_ptr<TDSMemTable> FDataSet;
};

using IDataSet = std::shared_ptr<TDataSet>;

IDataSet NewDataSet();

}  // namespace quorlin
