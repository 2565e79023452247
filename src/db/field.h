// Fields of the client layer: the field data types with their classes, the
// definition of a column, and TField, the view of one column at its table's
// current row. Values are held as their display text plus a null flag, so that
// writing JSON needs no conversion; typed access converts on the way in and out
// and raises TDBError when it cannot.
//
// Thread safety: the type functions are pure and safe from any thread. A field
// belongs to its table and, like the table, to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "db/db_error.h"

namespace quorlin {

// Field data types. How each is written to JSON: db/row_json.h.
enum class TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftWideString,
  ftMemo,
  ftFmtMemo,
  ftWideMemo,
  ftDate,
  ftTime,
  ftDateTime,
  ftTimeStamp,
  ftTimeStampOffset,
  ftBoolean,
  ftShortint,  // 8-bit
  ftByte,      // 8-bit unsigned
  ftSmallint,  // 16-bit
  ftWord,      // 16-bit unsigned
  ftInteger,   // 32-bit
  ftLongWord,  // 32-bit unsigned
  ftLargeint,  // 64-bit
  ftAutoInc,
  ftSingle,
  ftFloat,
  ftExtended,
  ftCurrency,
  ftBCD,
  ftFMTBcd,
  ftFixedChar,
  ftFixedWideChar,
  ftGuid,
  ftBytes,
  ftVarBytes,
  ftBlob,
};

// True for the integer types (8 to 64 bits, signed or not, auto-increment).
bool IsIntegerType(TFieldType type);
// True for single, float, extended, currency, BCD and FMT BCD.
bool IsDecimalType(TFieldType type);
// True for date, time, date-time, timestamp and timestamp with offset.
bool IsDateTimeType(TFieldType type);

// One field definition: the name a query returned (column or alias), type, size
// (characters for text types, 0 when unknown).
struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int32_t Size = 0;
};

class TDSMemTable;

// A field of a table: a view of one column at the table's current row (or of the
// row being inserted or edited). Owned by its table.
class TField {
 public:
  TField(TDSMemTable* table, size_t index) : table_(table), index_(index) {}
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const;  // the display name
  TFieldType DataType() const;
  int32_t Size() const;
  size_t Index() const { return index_; }

  bool IsNull() const;
  // The display text: plain decimal for integers and decimals, up to 15
  // significant digits for floating values, "true"/"false" for booleans, the
  // date-time text form for dates and times; empty for null.
  std::string_view Text() const;
  std::string AsString() const { return std::string(Text()); }

  // Assigns a value; the field converts it to its own type and throws TDBError
  // when it cannot. Requires the table to be in insert or edit state.
  void SetText(std::string_view text);
  void SetInteger(int64_t value);
  void SetFloat(double value);
  void SetBoolean(bool value);
  void SetDateTime(TDateTime value);
  void Clear();  // null

  // Typed reads; throw TDBError for a null or a value that does not convert.
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

 private:
  TDSMemTable* table_;
  size_t index_;
};

}  // namespace quorlin
