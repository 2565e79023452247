#include "db/row_json.h"

#include <array>
#include <cstddef>

#include "common/json.h"
#include "common/script_text.h"
#include "common/text.h"
#include "config/config.h"

namespace quorlin {
namespace {

// How one value is written.
enum class TValueRule : uint8_t {
  kScriptText,  // quoted, UnicodeEncode's form (see AppendScriptText)
  kJsonText,    // quoted, only the escapes JSON requires (AppendJsonTextAsIs)
  kBoolean,     // bare, lower case; a null as 0
  kBare,        // the text as it is; a null as 0
};

struct TTypeRules {
  TFieldType type;
  TValueRule result_set;
  TValueRule stored_proc;
};

using enum TValueRule;

// One row per field type, in the order of TFieldType. The procedure form
// leaves bare only the types its callers read as numbers (integer, word, large
// and short integer, auto-increment, single, BCD, FMT BCD); small and unsigned
// integers, floats and currency arrive quoted there, and result sets write
// fixed-length text, GUIDs and bytes bare. Both are relied on as they are.
constexpr TTypeRules kRules[] = {
    {TFieldType::ftUnknown, kScriptText, kJsonText},
    {TFieldType::ftString, kScriptText, kJsonText},
    {TFieldType::ftWideString, kScriptText, kJsonText},
    {TFieldType::ftMemo, kScriptText, kJsonText},
    {TFieldType::ftFmtMemo, kScriptText, kJsonText},
    {TFieldType::ftWideMemo, kScriptText, kJsonText},
    {TFieldType::ftDate, kScriptText, kJsonText},
    {TFieldType::ftTime, kScriptText, kJsonText},
    {TFieldType::ftDateTime, kScriptText, kJsonText},
    {TFieldType::ftTimeStamp, kScriptText, kJsonText},
    {TFieldType::ftTimeStampOffset, kScriptText, kJsonText},
    {TFieldType::ftBoolean, kBoolean, kBoolean},
    {TFieldType::ftShortint, kBare, kBare},
    {TFieldType::ftByte, kBare, kJsonText},
    {TFieldType::ftSmallint, kBare, kJsonText},
    {TFieldType::ftWord, kBare, kBare},
    {TFieldType::ftInteger, kBare, kBare},
    {TFieldType::ftLongWord, kBare, kJsonText},
    {TFieldType::ftLargeint, kBare, kBare},
    {TFieldType::ftAutoInc, kBare, kBare},
    {TFieldType::ftSingle, kBare, kBare},
    {TFieldType::ftFloat, kBare, kJsonText},
    {TFieldType::ftExtended, kBare, kJsonText},
    {TFieldType::ftCurrency, kBare, kJsonText},
    {TFieldType::ftBCD, kBare, kBare},
    {TFieldType::ftFMTBcd, kBare, kBare},
    {TFieldType::ftFixedChar, kBare, kJsonText},
    {TFieldType::ftFixedWideChar, kBare, kJsonText},
    {TFieldType::ftGuid, kBare, kJsonText},
    {TFieldType::ftBytes, kBare, kJsonText},
    {TFieldType::ftVarBytes, kBare, kJsonText},
    {TFieldType::ftBlob, kBare, kJsonText},
};

constexpr bool RulesInTypeOrder() {
  for (size_t i = 0; i < std::size(kRules); ++i) {
    if (static_cast<size_t>(kRules[i].type) != i) return false;
  }
  return std::size(kRules) == static_cast<size_t>(TFieldType::ftBlob) + 1;
}
static_assert(RulesInTypeOrder(), "one row per field type, in the order of TFieldType");

// Whether text needs more than its quotes in the script-text form: a character
// UnicodeEncode escapes, a control character, or a lead byte of the UTF-8 range
// that holds U+4E00..U+9FA5.
bool NeedsEncoding(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '\\' || c == '"' || c == '?' || (byte >= 0xE4 && byte <= 0xE9)) {
      return true;
    }
  }
  return false;
}

// UnicodeEncode's form, with its "\?" written back as "?", and the control
// characters UnicodeEncode leaves as they are written as \u00xx escapes (lower
// case, as result sets have always had them): bare, one of them in one cell
// would make the whole answer invalid.
void AppendScriptText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  if (!NeedsEncoding(text)) {
    out += text;
  } else {
    const std::string encoded = TTool::UnicodeEncode(text);
    for (size_t i = 0; i < encoded.size(); ++i) {
      const char c = encoded[i];
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\\' && i + 1 < encoded.size()) {
        const char escaped = encoded[++i];
        if (escaped != '?') out += c;
        out += escaped;
      } else if (byte < 0x20) {
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

}  // namespace

void AppendRowJsonValue(std::string& out, TRowJsonForm form, TFieldType type, bool null,
                        std::string_view text) {
  const TTypeRules& rules = kRules[static_cast<size_t>(type)];
  if (null) text = {};
  switch (form == TRowJsonForm::kResultSet ? rules.result_set : rules.stored_proc) {
    case kScriptText:
      AppendScriptText(out, text);
      return;
    case kJsonText:
      AppendJsonTextAsIs(out, text);
      return;
    case kBoolean:
      out += text.empty() ? "0" : LowerCase(text);
      return;
    case kBare:
      if (text.empty()) {
        out += '0';
      } else {
        out += text;
      }
      return;
  }
}

std::string RowJsonKey(std::string_view name) {
  return Config().JsonToLower ? LowerCase(name) : std::string(name);
}

}  // namespace quorlin
