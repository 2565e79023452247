// The in-memory table of the client layer (TDSMemTable): structure, rows, a
// cursor and an edit buffer for the row being inserted or edited. A connection
// fills one with the rows of a statement; a caller can also build one from field
// definitions. The result sets, the editable query and the stored-procedure
// object are built on it.
//
// Thread safety: a table belongs to one thread at a time; tables share nothing
// (each thread keeps its own spare storage for the next table it fills).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/datetime.h"
#include "db/field.h"
#include "db/row_json.h"

namespace quorlin {

enum class TDataSetState : uint8_t { dsInactive, dsBrowse, dsInsert, dsEdit };

// The text a floating value is kept as: the general form with up to 15
// significant digits.
std::string FloatText(double value);

// An in-memory table: structure, rows, a cursor, and an edit buffer for the row
// being inserted or edited. Filled by a connection (Open) or built from field
// definitions (FieldDefs + CreateDataSet).
class TDSMemTable {
 public:
  TDSMemTable();
  virtual ~TDSMemTable();
  TDSMemTable(const TDSMemTable&) = delete;
  TDSMemTable& operator=(const TDSMemTable&) = delete;

  // Structure.
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  TDataSetState State() const { return state_; }
  size_t FieldCount() const { return fields_.size(); }
  TField& Fields(size_t index) { return *fields_[index]; }
  const TField& Fields(size_t index) const { return *fields_[index]; }
  const TFieldDef& FieldDef(size_t index) const { return defs_[index]; }
  // The field with that name, letter case ignored; nullptr when absent.
  TField* FindField(std::string_view name);
  const TField* FindField(std::string_view name) const;
  // As FindField; throws TDBError naming the field when absent.
  TField& FieldByName(std::string_view name);
  const TField& FieldByName(std::string_view name) const;

  // Field definitions for CreateDataSet. Clearing requires a closed table.
  std::vector<TFieldDef>& FieldDefs() { return pending_defs_; }
  // Opens an empty table with the structure of FieldDefs.
  void CreateDataSet();
  // Closes the table: rows and fields go, field definitions stay.
  void Close();

  // Cursor.
  void First();
  void Next();
  bool Eof() const;
  bool IsEmpty() const { return row_count_ == 0; }
  size_t RecordCount() const { return row_count_; }
  size_t RecNo() const { return cursor_; }  // 0-based; past the end it stays on the last row

  // Editing. Insert adds the new row before the current one, Append at the end;
  // Post stores the buffer (virtual: the editable query writes to its table
  // first), Cancel drops it. Edit requires a current row.
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  void Cancel();
  void Delete();

  // Typed access by field name (letter case ignored). Getters throw TDBError for
  // a missing field, a null (GetS included) or a value that does not convert;
  // setters throw for a missing field or a value the field rejects.
  std::string GetS(std::string_view name) const;
  int32_t GetI(std::string_view name) const;
  bool GetB(std::string_view name) const;
  TDateTime GetD(std::string_view name) const;
  double GetF(std::string_view name) const;
  void SetS(std::string_view name, std::string_view value);
  void SetI(std::string_view name, int32_t value);
  void SetB(std::string_view name, bool value);
  void SetD(std::string_view name, TDateTime value);
  void SetF(std::string_view name, double value);

  // The JSON array of all rows in `form` (db/row_json.h; "[]" when closed or
  // empty); leaves the cursor past the last row. On a field error: the error is
  // logged and "" returned.
  std::string toJSONArray(TRowJsonForm form = TRowJsonForm::kResultSet);
  // The JSON object of the current row ("{}" when closed or empty).
  std::string toJSONObject();

  // Driver side: replaces structure and rows with an empty table of `defs`, then
  // takes cells row by row, field by field; FinishLoading puts the cursor on the
  // first row.
  void StartLoading(std::vector<TFieldDef> defs);
  void LoadValue(std::string_view text);
  void LoadNull();
  void SetLoadedFieldType(size_t index, TFieldType type);
  void FinishLoading();

 protected:
  // Whether the buffered field changed since Insert/Append/Edit, and the
  // values of the row before the edit (for locating it by its key).
  bool Modified(size_t index) const { return modified_[index]; }
  std::optional<std::string_view> OriginalValue(size_t index) const;
  // Replaces the buffered value of a field (used after a write returned the row).
  void StoreBuffered(size_t index, std::optional<std::string> value);
  // Writes the current row (the buffer while inserting or editing) as JSON.
  void WriteCurrent(std::string& out) const;

 private:
  friend class TField;
  // A value's place in the arena; a null has the length kNull. A table holds
  // at most 4 GB of text.
  static constexpr uint32_t kNull = UINT32_MAX;
  struct Cell {
    uint32_t offset = 0;
    uint32_t length = kNull;
    bool null() const { return length == kNull; }
  };

  // Each thread keeps the storage of its last freed table for the next one, so
  // that reading large results does not fault in fresh memory every time.
  using Storage = std::pair<std::string, std::vector<Cell>>;
  static Storage* SpareStorage();  // nullptr once the thread's spare is gone
  void ReleaseStorage();

  bool Editing() const;
  const Cell& CellAt(size_t row, size_t index) const { return cells_[row * defs_.size() + index]; }
  std::string_view CellText(const Cell& cell) const;
  Cell StoreText(std::string_view text);
  bool FieldIsNull(size_t index) const;
  std::string_view FieldText(size_t index) const;
  void SetFieldText(size_t index, std::optional<std::string> text);
  void OpenStructure(std::vector<TFieldDef> defs);
  void WriteRow(std::string& out, TRowJsonForm form, const std::vector<std::string>& keys,
                size_t row) const;

  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<TFieldDef> defs_;
  std::vector<TFieldDef> pending_defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::string arena_;        // text of every cell, back to back
  std::vector<Cell> cells_;  // row after row, FieldCount() cells each
  size_t row_count_ = 0;
  size_t cursor_ = 0;  // the current row; stays on the last row past the end
  bool eof_ = true;
  // Insert/edit buffer.
  std::vector<std::optional<std::string>> buffer_;
  std::vector<bool> modified_;
  bool insert_at_end_ = false;
  size_t load_column_ = 0;
};

}  // namespace quorlin
