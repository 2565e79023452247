// What the drivers share to load the values a server sends as text: cells of
// a result into the rows, in the text forms the row table keeps, and output
// values of a procedure call into its parameters.
//
// Thread safety: no state of their own; the rows and parameters belong to the
// calling thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/field.h"
#include "db/memtable.h"
#include "db/param.h"

namespace quorlin {

// A date or date-time text of a server in the date-time text form (the fraction
// of a second dropped); other text unchanged.
std::string DateTimeTextOf(std::string_view server_text);
// Loads such a text into `rows` (without a copy when it is in that form already).
void LoadDateTimeText(TDSMemTable& rows, std::string_view server_text);
// Loads one cell of a server's text result into `rows` by its field type:
// booleans as "false" when the text is `server_false` and "true" otherwise,
// floating values in FloatText's form, dates and date-times by
// LoadDateTimeText, anything else as it is.
void LoadServerText(TDSMemTable& rows, TFieldType type, std::string_view text,
                    std::string_view server_false);

// Copies the values of the current row of `result` into the output and
// input-output parameters of the same name (letter case ignored).
void CopyOutputParams(const TDSMemTable& result, std::vector<TProcParam>& params);

}  // namespace quorlin
