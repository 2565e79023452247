// The two JSON forms of rows side by side: a result set's (toJSONArray) and a
// stored procedure's (TStoredProc::ToJSON). They quote different column types
// and escape text differently; both are what callers already parse, so each
// cell of the table below is a promise to them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/dataset.h"
#include "db/service.h"
#include "db_fixture.h"

namespace quorlin {
namespace {

struct RowJsonCase {
  const char* name;
  TFieldType type;
  std::optional<std::string> value;  // nullopt: null
  const char* result_set;            // the value as toJSONArray writes it
  const char* stored_proc;           // the value as TStoredProc::ToJSON writes it
};

// One row of one field "v" holding `value`.
void FillOneRow(TDSMemTable& table, TFieldType type, const std::optional<std::string>& value) {
  table.FieldDefs() = {{"v", type, 0}};
  table.CreateDataSet();
  table.Append();
  if (value) table.Fields(0).SetText(*value);
  table.Post();
}

class RowJsonTest : public ::testing::TestWithParam<RowJsonCase> {
 protected:
  void SetUp() override {
    testing::UseDBConfig(R"({"main":{"DriverID":"SQLite","Database":")" + dir_.path() +
                         R"(p.db"}})");
  }

  testing::TempDir dir_;
  TDBPool pool_{false};
};

TEST_P(RowJsonTest, EachWriterQuotesByItsOwnRules) {
  const RowJsonCase& c = GetParam();
  TDataSet rows;
  FillOneRow(*rows.DS(), c.type, c.value);
  EXPECT_EQ(rows.toJSONArray(), std::string("[{\"v\":") + c.result_set + "}]");

  TDB db(pool_);
  TStoredProc proc(db, "p");
  ASSERT_NE(proc.StoredProc(), nullptr);
  FillOneRow(*proc.StoredProc(), c.type, c.value);
  EXPECT_EQ(proc.ToJSON(), std::string("[{\"v\":") + c.stored_proc + "}]");
}

INSTANTIATE_TEST_SUITE_P(
    Cells, RowJsonTest,
    ::testing::Values(
        // Numbers: the procedure form quotes every type but a few.
        RowJsonCase{"Integer", TFieldType::ftInteger, "42", "42", "42"},
        RowJsonCase{"Word", TFieldType::ftWord, "7", "7", "7"},
        RowJsonCase{"Shortint", TFieldType::ftShortint, "-3", "-3", "-3"},
        RowJsonCase{"Largeint", TFieldType::ftLargeint, "9007199254740993", "9007199254740993",
                    "9007199254740993"},
        RowJsonCase{"AutoInc", TFieldType::ftAutoInc, "5", "5", "5"},
        RowJsonCase{"Single", TFieldType::ftSingle, "1.5", "1.5", "1.5"},
        RowJsonCase{"BCD", TFieldType::ftBCD, "12.50", "12.50", "12.50"},
        RowJsonCase{"FMTBcd", TFieldType::ftFMTBcd, "12.50", "12.50", "12.50"},
        RowJsonCase{"Smallint", TFieldType::ftSmallint, "7", "7", "\"7\""},
        RowJsonCase{"Byte", TFieldType::ftByte, "7", "7", "\"7\""},
        RowJsonCase{"LongWord", TFieldType::ftLongWord, "7", "7", "\"7\""},
        RowJsonCase{"Float", TFieldType::ftFloat, "0.1", "0.1", "\"0.1\""},
        RowJsonCase{"Extended", TFieldType::ftExtended, "0.25", "0.25", "\"0.25\""},
        RowJsonCase{"Currency", TFieldType::ftCurrency, "12.50", "12.50", "\"12.50\""},
        // Fixed-length text and GUIDs go bare in a result set, quoted by a procedure.
        RowJsonCase{"FixedChar", TFieldType::ftFixedChar, "ab", "ab", "\"ab\""},
        RowJsonCase{"Guid", TFieldType::ftGuid, "{A1}", "{A1}", "\"{A1}\""},
        // Nulls: a bare class writes 0, a quoted one an empty text.
        RowJsonCase{"NullInteger", TFieldType::ftInteger, std::nullopt, "0", "0"},
        RowJsonCase{"NullSmallint", TFieldType::ftSmallint, std::nullopt, "0", "\"\""},
        RowJsonCase{"NullBoolean", TFieldType::ftBoolean, std::nullopt, "0", "0"},
        RowJsonCase{"NullText", TFieldType::ftWideString, std::nullopt, "\"\"", "\"\""},
        RowJsonCase{"Boolean", TFieldType::ftBoolean, "TRUE", "true", "true"},
        RowJsonCase{"DateAlone", TFieldType::ftDateTime, "2024-03-05 00:00:00", "\"2024-03-05\"",
                    "\"2024-03-05\""},
        // Text: a result set escapes Chinese and writes a line break as a backslash
        // and a letter in the text itself (JsonToDataSet turns them back); a
        // procedure escapes only what JSON requires, with upper-case digits.
        RowJsonCase{"Chinese", TFieldType::ftWideString, "张三", "\"\\u5F20\\u4E09\"", "\"张三\""},
        RowJsonCase{"OtherNonAscii", TFieldType::ftWideString, "é", "\"é\"", "\"é\""},
        RowJsonCase{"LineFeed", TFieldType::ftWideMemo, "a\nb", "\"a\\\\nb\"", "\"a\\u000Ab\""},
        RowJsonCase{"Tab", TFieldType::ftWideMemo, "a\tb", "\"a\\\\tb\"", "\"a\\u0009b\""},
        RowJsonCase{"BareControl", TFieldType::ftWideMemo, "a\x1b", "\"a\\u001b\"", "\"a\\u001B\""},
        RowJsonCase{"QuoteAndBackslash", TFieldType::ftWideString, "\"a\\b\"", "\"\\\"a\\\\b\\\"\"",
                    "\"\\\"a\\\\b\\\"\""},
        RowJsonCase{"QuestionMark", TFieldType::ftWideString, "why?", "\"why?\"", "\"why?\""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorlin
