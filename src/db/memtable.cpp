// Fields and the in-memory table, with the walk that writes its rows as JSON.
#include "db/memtable.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "db/row_json.h"
#include "db/sql_log.h"

namespace quorlin {
namespace {

std::optional<int64_t> ParseInteger(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "+42" gives 42, while "42 " and a number beyond 64 bits give
  // no value.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> ParseFloat(std::string_view text) {
  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// The range of the integer types that are narrower than 64 bits.
std::pair<int64_t, int64_t> IntegerRange(TFieldType type) {
  switch (type) {
    case TFieldType::ftShortint:
      return {INT8_MIN, INT8_MAX};
    case TFieldType::ftByte:
      return {0, UINT8_MAX};
    case TFieldType::ftSmallint:
      return {INT16_MIN, INT16_MAX};
    case TFieldType::ftWord:
      return {0, UINT16_MAX};
    case TFieldType::ftInteger:
      return {INT32_MIN, INT32_MAX};
    case TFieldType::ftLongWord:
      return {0, UINT32_MAX};
    // ftLargeint and ftAutoInc end up here; ParseInteger has already refused what does not fit 64
    // bits.
    default:
      return {INT64_MIN, INT64_MAX};
  }
}

bool IsTimeText(std::string_view text) {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  char tail = 0;
  const std::string copy(text);
  // The final %c catches anything after the seconds: "12:30:45" reads 3 items and passes,
  // "12:30:45.5" reads 4 and "12:30" reads 2, so both fail.
  const int read = std::sscanf(copy.c_str(), "%d:%d:%d%c", &hours, &minutes, &seconds, &tail);
  return read == 3 && hours >= 0 && hours < 24 && minutes >= 0 && minutes < 60 && seconds >= 0 &&
         seconds < 60;
}

// The stored text form of `text` for a field of `type`; throws TDBError when
// the value does not convert. Empty text stores a null for every non-text type.
std::optional<std::string> Converted(const TFieldDef& def, std::string_view text) {
  const TFieldType type = def.DataType;
  const bool text_type = type == TFieldType::ftUnknown || type == TFieldType::ftString ||
                         type == TFieldType::ftWideString || type == TFieldType::ftMemo ||
                         type == TFieldType::ftFmtMemo || type == TFieldType::ftWideMemo ||
                         type == TFieldType::ftFixedChar || type == TFieldType::ftFixedWideChar ||
                         type == TFieldType::ftGuid || type == TFieldType::ftBytes ||
                         type == TFieldType::ftVarBytes || type == TFieldType::ftBlob;
  // Returned before the empty test, so an empty string in a text field stays an empty string and
  // does not become null.
  if (text_type) return std::string(text);
  if (text.empty()) return std::nullopt;
  const auto rejected = [&] {
    return TDBError("'" + std::string(text) + "' is not a valid value for field '" + def.Name +
                    "'");
  };
  if (IsIntegerType(type)) {
    const auto value = ParseInteger(text);
    const auto [low, high] = IntegerRange(type);
    // The number is rewritten in plain form, so "+007" is stored as "7"; "256" for an ftByte field
    // is above 255 and is rejected.
    if (!value || *value < low || *value > high) throw rejected();
    return std::to_string(*value);
  }
  if (IsDecimalType(type)) {
    const auto value = ParseFloat(text);
    if (!value) throw rejected();
    // For the exact types the parsed double serves only as a check and the text is kept, so "0.10"
    // stays "0.10" and digits beyond a double's precision survive. An ftFloat field stores "0.1"
    // instead.
    const bool exact_decimal =
        type == TFieldType::ftBCD || type == TFieldType::ftFMTBcd || type == TFieldType::ftCurrency;
    return exact_decimal ? std::string(text) : FloatText(*value);
  }
  if (type == TFieldType::ftBoolean) {
    try {
      return TextToBoolWord(text) ? "true" : "false";
    } catch (const JsonError&) {
      // Turned into a TDBError so that setters report a bad boolean in the same way as any other
      // bad value.
      throw rejected();
    }
  }
  if (type == TFieldType::ftTime) {
    if (!IsTimeText(text)) throw rejected();
    return std::string(text);
  }
  if (type == TFieldType::ftTimeStampOffset) return std::string(text);
  const auto moment = TextToDateTime(text);
  if (!moment) throw rejected();
  // Dates are rewritten through TDateTime, so the stored form is that of DateTimeToText, whatever
  // accepted form came in.
  return DateTimeToText(*moment);
}

}  // namespace

bool IsIntegerType(TFieldType type) {
  switch (type) {
    case TFieldType::ftShortint:
    case TFieldType::ftByte:
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftInteger:
    case TFieldType::ftLongWord:
    case TFieldType::ftLargeint:
    case TFieldType::ftAutoInc:
      return true;
    default:
      return false;
  }
}

bool IsDecimalType(TFieldType type) {
  switch (type) {
    case TFieldType::ftSingle:
    case TFieldType::ftFloat:
    case TFieldType::ftExtended:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return true;
    default:
      return false;
  }
}

bool IsDateTimeType(TFieldType type) {
  switch (type) {
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
    case TFieldType::ftTimeStampOffset:
      return true;
    default:
      return false;
  }
}

std::string FloatText(double value) {
  // The same digits as printf's "%.15g", without its locale and format parsing.
  char text[32];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  return std::string(text, result.ptr);
}

// ---- TField

const std::string& TField::FieldName() const {
  return table_->defs_[index_].Name;
}
TFieldType TField::DataType() const {
  return table_->defs_[index_].DataType;
}
int32_t TField::Size() const {
  return table_->defs_[index_].Size;
}
bool TField::IsNull() const {
  return table_->FieldIsNull(index_);
}
std::string_view TField::Text() const {
  return table_->FieldText(index_);
}

void TField::SetText(std::string_view text) {
  // Every typed setter ends here, so the conversion and range checks apply to them too:
  // SetInteger(300) on an ftByte field throws. Conversion comes first, so a rejected value leaves
  // the row buffer as it was.
  table_->SetFieldText(index_, Converted(table_->defs_[index_], text));
}

void TField::SetInteger(int64_t value) {
  SetText(std::to_string(value));
}
void TField::SetFloat(double value) {
  // An integer field accepts 3.0, which becomes "3", but rejects 3.5.
  SetText(FloatText(value));
}
void TField::SetDateTime(TDateTime value) {
  SetText(DateTimeToText(value));
}
void TField::Clear() {
  table_->SetFieldText(index_, std::nullopt);
}

void TField::SetBoolean(bool value) {
  // Integer fields accept digits only, so the word "true" would be rejected there.
  if (IsIntegerType(DataType())) {
    SetText(value ? "1" : "0");
  } else {
    SetText(value ? "true" : "false");
  }
}

namespace {
// Builds the error and leaves throwing to the caller. A null gets its own message, since it has no
// text to quote.
TDBError NotConvertible(const TField& field, std::string_view to) {
  if (field.IsNull()) return TDBError("field '" + field.FieldName() + "' is null");
  return TDBError("'" + field.AsString() + "' of field '" + field.FieldName() +
                  "' is not a valid " + std::string(to));
}
}  // namespace

int64_t TField::AsInteger() const {
  if (IsNull()) throw NotConvertible(*this, "integer");
  if (DataType() == TFieldType::ftBoolean) return Text() == "true" ? 1 : 0;
  // Tried before the double, so a large whole number in a decimal field is read exactly:
  // 9007199254740993 would lose its last digit as a double.
  if (const auto value = ParseInteger(Text())) return *value;
  if (IsDecimalType(DataType())) {
    // Halves round away from zero: "2.5" gives 3 and "-2.5" gives -3. Text fields do not get this
    // rounding; "2.5" in one of them throws.
    if (const auto value = ParseFloat(Text())) return std::llround(*value);
  }
  throw NotConvertible(*this, "integer");
}

double TField::AsFloat() const {
  if (IsNull()) throw NotConvertible(*this, "number");
  // The type is not consulted, so numeric text in a string field converts, while a boolean's
  // "true" throws here although AsInteger reads it as 1.
  if (const auto value = ParseFloat(Text())) return *value;
  throw NotConvertible(*this, "number");
}

bool TField::AsBoolean() const {
  if (IsNull()) throw NotConvertible(*this, "boolean");
  try {
    return TextToBoolWord(Text());
  } catch (const JsonError&) {
    throw NotConvertible(*this, "boolean");
  }
}

TDateTime TField::AsDateTime() const {
  if (IsNull()) throw NotConvertible(*this, "date-time");
  if (const auto moment = TextToDateTime(Text())) return *moment;
  throw NotConvertible(*this, "date-time");
}

// ---- TDSMemTable: structure

TDSMemTable::TDSMemTable() = default;
TDSMemTable::~TDSMemTable() {
  ReleaseStorage();
}

namespace {
// Set when this thread's spare storage is destroyed (at thread or process exit),
// after which tables that are freed later (static ones) must not touch it.
thread_local bool spare_storage_gone = false;
}  // namespace

// Gives the buffers this thread keeps between tables, or null once they are destroyed. The flag
// must be tested before `spare` is touched; being a plain bool with no destructor, it can still be
// read at that point.
TDSMemTable::Storage* TDSMemTable::SpareStorage() {
  struct Spare {
    Storage storage;
    ~Spare() { spare_storage_gone = true; }
  };
  if (spare_storage_gone) return nullptr;
  thread_local Spare spare;
  return &spare.storage;
}

void TDSMemTable::ReleaseStorage() {
  constexpr size_t kLargestKept = 4 << 20;  // per buffer and thread
  // Emptied before any swap: the spare buffers must hold no data, because OpenStructure takes them
  // over as the storage of a new table.
  arena_.clear();
  cells_.clear();
  Storage* spare = SpareStorage();
  if (spare == nullptr) return;
  // Only a buffer larger than the spare one and within the limit is handed over, so a single huge
  // result does not pin its memory to the thread. The swap leaves the table with the smaller
  // buffer.
  if (arena_.capacity() > spare->first.capacity() && arena_.capacity() <= kLargestKept) {
    spare->first.swap(arena_);
  }
  if (cells_.capacity() > spare->second.capacity() &&
      cells_.capacity() * sizeof(Cell) <= kLargestKept) {
    spare->second.swap(cells_);
  }
}

TField* TDSMemTable::FindField(std::string_view name) {
  // std::as_const selects the const overload; without it this function would call itself without
  // end. The cast back is allowed because the table is not const here.
  return const_cast<TField*>(std::as_const(*this).FindField(name));
}

const TField* TDSMemTable::FindField(std::string_view name) const {
  // Searches in column order, so of two columns with the same name the first is found.
  for (const auto& field : fields_) {
    if (SameText(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TDSMemTable::FieldByName(std::string_view name) {
  return const_cast<TField&>(std::as_const(*this).FieldByName(name));
}

const TField& TDSMemTable::FieldByName(std::string_view name) const {
  if (const TField* field = FindField(name)) return *field;
  throw TDBError("field '" + std::string(name) + "' not found");
}

// Starts an empty open table with the given columns. The old TField objects are destroyed, so
// pointers and references from FindField or FieldByName do not outlive this call.
void TDSMemTable::OpenStructure(std::vector<TFieldDef> defs) {
  defs_ = std::move(defs);
  fields_.clear();
  for (size_t i = 0; i < defs_.size(); ++i) fields_.push_back(std::make_unique<TField>(this, i));
  arena_.clear();
  cells_.clear();
  if (Storage* spare = SpareStorage()) {
    // The spare buffer is taken only when it is larger than the table's own, which saves growing
    // again while rows load.
    if (arena_.capacity() < spare->first.capacity()) arena_.swap(spare->first);
    if (cells_.capacity() < spare->second.capacity()) cells_.swap(spare->second);
  }
  buffer_.clear();
  modified_.clear();
  row_count_ = 0;
  cursor_ = 0;
  eof_ = true;
  state_ = TDataSetState::dsBrowse;
}

void TDSMemTable::CreateDataSet() {
  if (pending_defs_.empty()) throw TDBError("no field definitions");
  // Passes a copy, so the pending definitions remain and the call can be repeated to get an empty
  // table again.
  OpenStructure(pending_defs_);
}

void TDSMemTable::Close() {
  defs_.clear();
  // Field pointers handed out earlier end here, as they do on reopening.
  fields_.clear();
  ReleaseStorage();
  buffer_.clear();
  modified_.clear();
  row_count_ = 0;
  cursor_ = 0;
  eof_ = true;
  state_ = TDataSetState::dsInactive;
}

// ---- cursor

void TDSMemTable::First() {
  cursor_ = 0;
  eof_ = row_count_ == 0;
}

void TDSMemTable::Next() {
  // The cursor never moves past the last row. With 3 rows it goes 0, 1, 2, and the next call only
  // sets `eof_`, so fields still read the last row after a loop. The sum on the left also avoids
  // an underflow for an empty table.
  if (cursor_ + 1 < row_count_) {
    ++cursor_;
  } else {
    eof_ = true;
  }
}

bool TDSMemTable::Eof() const {
  return eof_ || row_count_ == 0;
}

// ---- cells

std::string_view TDSMemTable::CellText(const Cell& cell) const {
  // The view points into `arena_`, so it must not be used after text is added or the table is
  // reopened or closed.
  return cell.null() ? std::string_view()
                     : std::string_view(arena_.data() + cell.offset, cell.length);
}

TDSMemTable::Cell TDSMemTable::StoreText(std::string_view text) {
  // Keeps each stored offset and length below kNull.
  if (arena_.size() + text.size() >= kNull) throw TDBError("result set too large");
  const Cell cell{static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(text.size())};
  // Text is only ever added: replaced or deleted values keep their space until the arena is
  // cleared.
  arena_.append(text);
  return cell;
}

bool TDSMemTable::Editing() const {
  return state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit;
}

bool TDSMemTable::FieldIsNull(size_t index) const {
  // While a row is being edited or inserted, reads come from the buffer, so values just set are
  // visible before Post.
  if (Editing()) return !buffer_[index].has_value();
  return row_count_ == 0 || CellAt(cursor_, index).null();
}

std::string_view TDSMemTable::FieldText(size_t index) const {
  if (Editing()) return buffer_[index] ? std::string_view(*buffer_[index]) : std::string_view();
  if (row_count_ == 0) return {};
  return CellText(CellAt(cursor_, index));
}

void TDSMemTable::SetFieldText(size_t index, std::optional<std::string> text) {
  if (!Editing()) throw TDBError("dataset not in edit or insert mode");
  buffer_[index] = std::move(text);
  // Set even when the new value equals the old one.
  modified_[index] = true;
}

std::optional<std::string_view> TDSMemTable::OriginalValue(size_t index) const {
  if (row_count_ == 0) return std::nullopt;
  // Reads the stored cell even during an edit, where FieldText would give the new value. A null
  // and an empty table both yield no value.
  const Cell& cell = CellAt(cursor_, index);
  if (cell.null()) return std::nullopt;
  return CellText(cell);
}

void TDSMemTable::StoreBuffered(size_t index, std::optional<std::string> value) {
  // Unlike SetFieldText, neither checks the state nor marks the field modified, and the value is
  // not converted. The row buffer must already exist, so a row has to be in insert or edit state.
  buffer_[index] = std::move(value);
}

// ---- editing

void TDSMemTable::Insert() {
  if (!Active()) throw TDBError("dataset not open");
  buffer_.assign(defs_.size(), std::nullopt);
  modified_.assign(defs_.size(), false);
  insert_at_end_ = false;
  state_ = TDataSetState::dsInsert;
}

void TDSMemTable::Append() {
  Insert();
  // Must follow Insert, which resets the flag.
  insert_at_end_ = true;
}

void TDSMemTable::Edit() {
  if (!Active()) throw TDBError("dataset not open");
  if (row_count_ == 0) throw TDBError("dataset has no current row to edit");
  buffer_.clear();
  for (size_t i = 0; i < defs_.size(); ++i) {
    const Cell& cell = CellAt(cursor_, i);
    // The row is copied out of the arena, so changing it touches no stored cell until Post and
    // Cancel has only the buffer to drop.
    buffer_.push_back(cell.null() ? std::nullopt : std::optional<std::string>(CellText(cell)));
  }
  modified_.assign(defs_.size(), false);
  state_ = TDataSetState::dsEdit;
}

void TDSMemTable::Post() {
  if (!Active()) throw TDBError("dataset not open");
  if (!Editing()) return;
  std::vector<Cell> row;
  row.reserve(defs_.size());
  // All text is stored before a cell changes. If the arena is full, StoreText throws here and the
  // rows, the buffer and the editing state are still intact.
  for (const auto& value : buffer_) row.push_back(value ? StoreText(*value) : Cell{});
  if (state_ == TDataSetState::dsEdit) {
    std::copy(row.begin(), row.end(), cells_.begin() + cursor_ * defs_.size());
  } else {
    // Insert places the row before the current one, Append after the last. With 3 rows and the
    // cursor at 1, they use positions 1 and 3; with 4 columns, the cells go in at 4 and 12.
    const size_t at = (insert_at_end_ || row_count_ == 0) ? row_count_ : cursor_;
    cells_.insert(cells_.begin() + at * defs_.size(), row.begin(), row.end());
    ++row_count_;
    cursor_ = at;
  }
  eof_ = false;
  // The values are in the table by now, so this only empties the buffer and returns to browsing.
  Cancel();
}

void TDSMemTable::Cancel() {
  if (!Editing()) return;
  buffer_.clear();
  modified_.clear();
  state_ = TDataSetState::dsBrowse;
}

void TDSMemTable::Delete() {
  if (!Active() || row_count_ == 0) throw TDBError("dataset has no current row to delete");
  // An unposted row is dropped; the delete applies to the stored row under the cursor.
  Cancel();
  const auto first = cells_.begin() + cursor_ * defs_.size();
  cells_.erase(first, first + defs_.size());
  --row_count_;
  // The cursor then stands on the row that followed, or on the new last row: with 3 rows, deleting
  // at 0 leaves it at 0 and deleting at 2 moves it to 1. A loop that calls Next after a delete
  // would skip a row.
  if (cursor_ >= row_count_ && row_count_ > 0) cursor_ = row_count_ - 1;
  eof_ = row_count_ == 0;
}

// ---- typed access

std::string TDSMemTable::GetS(std::string_view name) const {
  const TField& field = FieldByName(name);
  // A null throws here, whereas AsString would return an empty string.
  if (field.IsNull()) throw NotConvertible(field, "text");
  return field.AsString();
}

int32_t TDSMemTable::GetI(std::string_view name) const {
  const TField& field = FieldByName(name);
  const int64_t value = field.AsInteger();
  // Checked before the cast, which would otherwise change the value silently: 3000000000 fits
  // AsInteger but not this result.
  if (value < INT32_MIN || value > INT32_MAX) throw NotConvertible(field, "32-bit integer");
  return static_cast<int32_t>(value);
}

bool TDSMemTable::GetB(std::string_view name) const {
  return FieldByName(name).AsBoolean();
}
TDateTime TDSMemTable::GetD(std::string_view name) const {
  return FieldByName(name).AsDateTime();
}
double TDSMemTable::GetF(std::string_view name) const {
  return FieldByName(name).AsFloat();
}

void TDSMemTable::SetS(std::string_view name, std::string_view value) {
  // Like the other setters by name, this needs Insert, Append or Edit first and throws for an
  // unknown field.
  FieldByName(name).SetText(value);
}
void TDSMemTable::SetI(std::string_view name, int32_t value) {
  FieldByName(name).SetInteger(value);
}
void TDSMemTable::SetB(std::string_view name, bool value) {
  FieldByName(name).SetBoolean(value);
}
void TDSMemTable::SetD(std::string_view name, TDateTime value) {
  FieldByName(name).SetDateTime(value);
}
void TDSMemTable::SetF(std::string_view name, double value) {
  FieldByName(name).SetFloat(value);
}

// ---- JSON

void TDSMemTable::WriteRow(std::string& out, TRowJsonForm form,
                           const std::vector<std::string>& keys, size_t row) const {
  out += '{';
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    // Written without escaping. `keys` needs one entry per column, in column order; the caller
    // builds it once for all rows.
    out += keys[i];
    out += "\":";
    const Cell& cell = CellAt(row, i);
    AppendRowJsonValue(out, form, defs_[i].DataType, cell.null(), CellText(cell));
  }
  out += '}';
}

void TDSMemTable::WriteCurrent(std::string& out) const {
  out += '{';
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += RowJsonKey(defs_[i].Name);
    out += "\":";
    // Reads through the field functions and not the cells, so a row being edited or inserted is
    // written with its buffered values.
    AppendRowJsonValue(out, TRowJsonForm::kResultSet, defs_[i].DataType, FieldIsNull(i),
                       FieldText(i));
  }
  out += '}';
}

std::string TDSMemTable::toJSONArray(TRowJsonForm form) {
  // An empty or closed table gives "[]", while a failure further down is logged and gives an empty
  // string, so callers can tell the two apart.
  if (!Active() || row_count_ == 0) return "[]";
  try {
    std::vector<std::string> keys;
    for (const TFieldDef& def : defs_) keys.push_back(RowJsonKey(def.Name));
    std::string out;
    // An estimate to limit regrowth: all the text, 16 bytes per cell for key and punctuation, and
    // 2 per row. 100 rows of 5 columns reserve 8202 bytes plus the text.
    out.reserve(arena_.size() + row_count_ * (defs_.size() * 16 + 2) + 2);
    out += '[';
    for (size_t row = 0; row < row_count_; ++row) {
      if (row > 0) out += ',';
      WriteRow(out, form, keys, row);
    }
    out += ']';
    // Leaves the table as a full walk with Next would: on the last row, at the end. A failure
    // while writing leaves the cursor where it was.
    cursor_ = row_count_ - 1;
    eof_ = true;
    return out;
  } catch (const std::exception& error) {
    QueueLog(DbErrorForLog(error.what()));
    return {};
  }
}

std::string TDSMemTable::toJSONObject() {
  // A row being inserted is written too, though the table holds none yet.
  if (!Active() || (row_count_ == 0 && !Editing())) return "{}";
  try {
    std::string out;
    WriteCurrent(out);
    return out;
  } catch (const std::exception& error) {
    QueueLog(DbErrorForLog(error.what()));
    return {};
  }
}

// ---- loading

void TDSMemTable::StartLoading(std::vector<TFieldDef> defs) {
  // Values must then arrive column by column and row by row through LoadValue and LoadNull,
  // followed by FinishLoading.
  OpenStructure(std::move(defs));
  load_column_ = 0;
}

void TDSMemTable::LoadValue(std::string_view text) {
  // Stored as given, without the checks of SetText, so the loader must supply text already in the
  // form the field type uses.
  cells_.push_back(StoreText(text));
  // A row counts only once its last column has arrived: with 3 columns, 7 values make 2 rows and
  // leave `load_column_` at 1.
  if (++load_column_ == defs_.size()) {
    load_column_ = 0;
    ++row_count_;
  }
}

void TDSMemTable::LoadNull() {
  // A default cell is a null, as in Post. The column still has to be counted, or later values
  // would shift into the wrong columns.
  cells_.emplace_back();
  if (++load_column_ == defs_.size()) {
    load_column_ = 0;
    ++row_count_;
  }
}

void TDSMemTable::SetLoadedFieldType(size_t index, TFieldType type) {
  // Changes only the type, which typed reads and the JSON writer consult; text already loaded is
  // not converted.
  defs_[index].DataType = type;
}

void TDSMemTable::FinishLoading() {
  // Opening left the table at its end, so without this step a loop over Eof would see no rows.
  First();
}

}  // namespace quorlin
