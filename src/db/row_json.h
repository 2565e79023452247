// Rows as JSON: how each column type's value is written, in the two forms the
// server sends rows in.
//
// A result set (toJSONArray, toJSONObject) writes text, dates and times quoted
// in the script-text form (UnicodeEncode: Chinese as \uXXXX, line breaks as
// \n), booleans as true/false and every other type bare. A stored procedure's
// rows (TStoredProc::ToJSON) quote every type but the few numeric ones listed
// in row_json.cpp, with only the escapes JSON requires. The two differ on
// purpose: pages and clients were written against each form as it is, so
// neither follows the other. The table in row_json.cpp holds both rules per
// type; change a cell only together with its readers.
//
// Both forms write a null as 0 where the value is bare and as "" where quoted.
//
// Thread safety: pure functions; the key reads the current configuration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/field.h"

namespace quorlin {

enum class TRowJsonForm : uint8_t {
  kResultSet,   // result sets and the editable query
  kStoredProc,  // rows returned by a stored procedure
};

// Appends the value of a column of `type` whose display text is `text`
// (ignored when `null`).
void AppendRowJsonValue(std::string& out, TRowJsonForm form, TFieldType type, bool null,
                        std::string_view text);

// The key a column is written under: its name, lower-cased when the
// configuration's JsonToLower is on. Never escaped.
std::string RowJsonKey(std::string_view name);

}  // namespace quorlin
