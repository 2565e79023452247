// Result sets in memory: the JSON writer's value classes, the cursor, typed
// access, JsonToDataSet and SetValues.
#include "db/dataset.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "db_fixture.h"

namespace quorlin {
namespace {

// A table of the given fields holding one row of the given texts (nullopt: null).
void FillOneRow(TDSMemTable& table, const std::vector<TFieldDef>& defs,
                const std::vector<std::optional<std::string>>& values) {
  // The field list has to be in place before CreateDataSet, and the values below can only be set
  // between Append and Post.
  table.FieldDefs() = defs;
  table.CreateDataSet();
  table.Append();
  for (size_t i = 0; i < values.size(); ++i) {
    // A skipped field stays null, which is not the same as setting empty text. Values must not
    // outnumber the fields, since the index is used for both.
    if (values[i]) table.Fields(i).SetText(*values[i]);
  }
  table.Post();
}

// One field type and text with the JSON expected for it. The json member is only the part after
// the colon, so "42" stands for {"v":42}, and name becomes the test's suffix.
struct JsonCase {
  const char* name;
  TFieldType type;
  std::optional<std::string> value;
  const char* json;
};

class JsonValueClassTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonValueClassTest, WritesTheValueByItsTypeClass) {
  TDataSet data;
  FillOneRow(*data.DS(), {{"v", GetParam().type, 0}}, {GetParam().value});
  EXPECT_EQ(data.toJSONObject(), std::string("{\"v\":") + GetParam().json + "}");
}

// Nulls never appear as JSON null: numbers and booleans give 0, and text gives an empty string. A
// decimal keeps its digits, so 12.50 does not shrink to 12.5. Hex digits are upper case for
// Chinese characters but lower case for control characters. The control-character value is given
// an explicit length of 4 because it contains a zero byte that would otherwise end it.
INSTANTIATE_TEST_SUITE_P(
    Classes, JsonValueClassTest,
    ::testing::Values(
        JsonCase{"Integer", TFieldType::ftInteger, "42", "42"},
        JsonCase{"NullInteger", TFieldType::ftInteger, std::nullopt, "0"},
        JsonCase{"NullBoolean", TFieldType::ftBoolean, std::nullopt, "0"},
        JsonCase{"NullText", TFieldType::ftWideString, std::nullopt, "\"\""},
        JsonCase{"BooleanWord", TFieldType::ftBoolean, "TRUE", "true"},
        JsonCase{"Float", TFieldType::ftFloat, "0.1", "0.1"},
        JsonCase{"Decimal", TFieldType::ftFMTBcd, "12.50", "12.50"},
        JsonCase{"TextWithQuote", TFieldType::ftWideString, "He said \"hi\"",
                 "\"He said \\\"hi\\\"\""},
        JsonCase{"QuestionMarkStaysPlain", TFieldType::ftWideString, "why?", "\"why?\""},
        JsonCase{"BackslashDoubled", TFieldType::ftWideMemo, "a\\b", "\"a\\\\b\""},
        JsonCase{"ChineseAsUpperCaseEscapes", TFieldType::ftWideString, "张三",
                 "\"\\u5F20\\u4E09\""},
        // Control characters without an escape of their own would make the JSON invalid.
        JsonCase{"BareControlsAsUnicodeEscapes", TFieldType::ftWideMemo,
                 std::string("\x01\x1b\0z", 4), "\"\\u0001\\u001b\\u0000z\""},
        JsonCase{"BackslashBeforeQuestionMark", TFieldType::ftWideString, "a\\?", "\"a\\\\?\""},
        JsonCase{"DateIsQuoted", TFieldType::ftDateTime, "2024-03-05 07:08:09",
                 "\"2024-03-05 07:08:09\""},
        JsonCase{"MidnightIsTheDateAlone", TFieldType::ftDateTime, "2024-03-05 00:00:00",
                 "\"2024-03-05\""}),
    [](const auto& info) { return info.param.name; });

TEST(DataSetJsonTest, WritesRowsInFieldOrder) {
  TDataSet data;
  FillOneRow(*data.DS(),
             {{"id", TFieldType::ftInteger, 0},
              {"name", TFieldType::ftWideString, 0},
              {"ok", TFieldType::ftBoolean, 0},
              {"memo", TFieldType::ftWideMemo, 0}},
             {"1", "张三", "true", std::nullopt});
  // The order is that of the definitions: memo comes last, where sorting by name would put it
  // between id and name.
  EXPECT_EQ(data.toJSONArray(), R"([{"id":1,"name":"\u5F20\u4E09","ok":true,"memo":""}])");
}

TEST(DataSetJsonTest, LowerCasesKeysWhenConfigured) {
  TDataSet data;
  FillOneRow(*data.DS(), {{"UserName", TFieldType::ftWideString, 0}}, {"x"});
  // The configuration is shared by the whole process, so the setting is put back before the result
  // is checked and later tests see the default again.
  EditConfig([&](TConfig& config) { config.JsonToLower = true; });
  const std::string json = data.toJSONObject();
  EditConfig([&](TConfig& config) { config.JsonToLower = false; });
  EXPECT_EQ(json, R"({"username":"x"})");
}

TEST(DataSetJsonTest, EmptyAndClosedTables) {
  // A table that was never created answers like an open one without rows, so callers can write
  // either as JSON without checking first.
  TDataSet closed;
  EXPECT_EQ(closed.toJSONArray(), "[]");
  EXPECT_EQ(closed.toJSONObject(), "{}");
  EXPECT_TRUE(closed.isEmpty());
  EXPECT_EQ(closed.Count(), 0);

  TDataSet empty;
  empty.DS()->FieldDefs() = {{"a", TFieldType::ftInteger, 0}};
  empty.DS()->CreateDataSet();
  EXPECT_EQ(empty.toJSONArray(), "[]");
  EXPECT_EQ(empty.toJSONObject(), "{}");
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(empty.Eof());
}

TEST(DataSetJsonTest, ArrayLeavesTheCursorOnTheLastRow) {
  TDataSet data;
  TDSMemTable& table = *data.DS();
  table.FieldDefs() = {{"n", TFieldType::ftInteger, 0}};
  table.CreateDataSet();
  for (const char* n : {"1", "2", "3"}) {
    table.Append();
    table.SetS("n", n);
    table.Post();
  }
  // Writing the array moves the cursor. Afterwards Eof is true while the last row is still
  // current, so toJSONObject gives 3, not 1, and a caller wanting the first row must call First()
  // again.
  EXPECT_EQ(data.toJSONArray(), R"([{"n":1},{"n":2},{"n":3}])");
  EXPECT_TRUE(data.Eof());
  EXPECT_EQ(data.toJSONObject(), R"({"n":3})");
}

TEST(DataSetCountTest, PagedTotalWinsOverRowsHeld) {
  TDataSet data;
  data.DS()->FieldDefs() = {{"n", TFieldType::ftInteger, 0}};
  data.DS()->CreateDataSet();
  for (int i = 0; i < 5; ++i) {
    data.Append();
    data.setI("n", i);
    data.Post();
  }
  EXPECT_EQ(data.Count(), 5);
  // A page may hold 5 rows of a result of 25, so once a total is set Count() reports it instead of
  // the rows in memory.
  data.setCount(25);
  EXPECT_EQ(data.Count(), 25);
}

TEST(DataSetTypedAccessTest, ConvertsAndRejects) {
  TDSMemTable table;
  FillOneRow(table,
             {{"i", TFieldType::ftInteger, 0},
              {"s", TFieldType::ftWideString, 0},
              {"b", TFieldType::ftBoolean, 0},
              {"d", TFieldType::ftDateTime, 0},
              {"f", TFieldType::ftFloat, 0},
              {"nothing", TFieldType::ftWideString, 0}},
             {"7", "12", "false", "2024-01-02 03:04:05", "2.5", std::nullopt});
  // Field names are matched without regard to case: "I" finds the field "i".
  EXPECT_EQ(table.GetI("I"), 7);
  // Getters convert from the field's own type, here the text "12" to a number, and the next line
  // goes the other way.
  EXPECT_EQ(table.GetI("s"), 12);
  EXPECT_EQ(table.GetS("i"), "7");
  EXPECT_FALSE(table.GetB("b"));
  EXPECT_EQ(DateTimeToText(table.GetD("d")), "2024-01-02 03:04:05");
  EXPECT_DOUBLE_EQ(table.GetF("f"), 2.5);

  // The typed getter refuses a null, while the JSON writer turns it into an empty string. Code
  // that may meet nulls has to ask IsNull() first.
  EXPECT_THROW(table.GetS("nothing"), TDBError);  // a null, also through the text getter
  EXPECT_THROW(table.GetI("missing"), TDBError);
  EXPECT_THROW(table.GetD("f"), TDBError);
  EXPECT_THROW(table.SetS("s", "x"), TDBError);  // not in edit or insert state

  table.Edit();
  // A rejected value throws but does not end the edit: the sets after these three still work, and
  // one Post stores them.
  EXPECT_THROW(table.SetS("i", "abc"), TDBError);
  EXPECT_THROW(table.SetS("b", "maybe"), TDBError);
  EXPECT_THROW(table.SetS("d", "yesterday"), TDBError);
  table.SetI("s", 5);
  table.SetB("b", true);
  // A floating-point setter is accepted on an integer field for a whole number such as 3.
  table.SetF("i", 3);
  table.Post();
  EXPECT_EQ(table.GetS("s"), "5");
  EXPECT_TRUE(table.GetB("b"));
  EXPECT_EQ(table.GetI("i"), 3);
}

TEST(DataSetTypedAccessTest, NarrowIntegerTypesCheckTheirRange) {
  TDSMemTable table;
  table.FieldDefs() = {{"small", TFieldType::ftSmallint, 0}, {"big", TFieldType::ftLargeint, 0}};
  table.CreateDataSet();
  table.Append();
  // A smallint ends at 32767, so 40000 is refused when it is set, not at Post. The field stays
  // null and the row can still be posted.
  EXPECT_THROW(table.SetS("small", "40000"), TDBError);
  table.SetS("big", "9000000000");
  table.Post();
  // The range is checked on reading too: 9000000000 is above 2147483647, so GetI throws rather
  // than cutting the value, and AsInteger returns it whole.
  EXPECT_THROW(table.GetI("big"), TDBError);  // does not fit 32 bits
  EXPECT_EQ(table.FieldByName("big").AsInteger(), 9000000000);
}

TEST(DataSetEditingTest, InsertAppendEditCancelDelete) {
  TDSMemTable table;
  table.FieldDefs() = {{"n", TFieldType::ftInteger, 0}};
  table.CreateDataSet();
  const auto add = [&](bool append, int n) {
    // Append adds at the end wherever the cursor is, while Insert places the row before the
    // current one.
    append ? table.Append() : table.Insert();
    table.SetI("n", n);
    table.Post();
  };
  add(true, 1);
  add(true, 3);
  table.First();
  // The cursor now stands on the second row, 3, so the inserted 2 lands between 1 and 3.
  table.Next();
  add(false, 2);  // before the current row (3)
  EXPECT_EQ(table.toJSONArray(), R"([{"n":1},{"n":2},{"n":3}])");

  // toJSONArray left the cursor on the last row, so it has to be moved back before editing the
  // first.
  table.First();
  table.Edit();
  table.SetI("n", 10);
  table.Cancel();
  EXPECT_EQ(table.GetI("n"), 1);

  // Deleting the first row makes the one after it current, so the next read gives 2 without a call
  // to Next.
  table.Delete();
  EXPECT_EQ(table.RecordCount(), 2u);
  EXPECT_EQ(table.GetI("n"), 2);
}

TEST(JsonToDataSetTest, BuildsTextFieldsAndRowsInArrayOrder) {
  TDSMemTable table;
  // The literal is raw, so the JSON contains an escaped backslash followed by n, which decodes to
  // those two characters. The value expected below has a real line break, so the loader converts
  // that pair as well.
  ASSERT_TRUE(TDataSet::JsonToDataSet(R"([{"a":"1","b":"x\\ny"},{"a":2,"b":null}])", table));
  ASSERT_EQ(table.FieldCount(), 2u);
  EXPECT_EQ(table.Fields(0).FieldName(), "a");
  // Fields are wide strings of size 500 whatever the JSON type, so the number 2 in the second
  // element is read back as text.
  EXPECT_EQ(table.Fields(1).DataType(), TFieldType::ftWideString);
  EXPECT_EQ(table.Fields(1).Size(), 500);
  table.First();
  EXPECT_EQ(table.GetS("a"), "1");
  EXPECT_EQ(table.GetS("b"), "x\ny");
  table.Next();
  EXPECT_EQ(table.GetS("a"), "2");
  EXPECT_TRUE(table.FieldByName("b").IsNull());
}

TEST(JsonToDataSetTest, EmptyArrayLeavesTheTargetAsItWas) {
  TDSMemTable table;
  FillOneRow(table, {{"keep", TFieldType::ftInteger, 0}}, {"1"});
  // True here does not mean the table was replaced: with no first element to take fields from, the
  // old fields and rows stay.
  EXPECT_TRUE(TDataSet::JsonToDataSet("[]", table));
  EXPECT_EQ(table.RecordCount(), 1u);
  EXPECT_EQ(table.GetI("keep"), 1);
}

TEST(JsonToDataSetTest, ReplacesAnOpenTable) {
  TDSMemTable table;
  FillOneRow(table, {{"old", TFieldType::ftInteger, 0}}, {"1"});
  // Fields are rebuilt from the new array, not merged with those already there, so "old" is gone.
  ASSERT_TRUE(TDataSet::JsonToDataSet(R"([{"new":"x"}])", table));
  EXPECT_EQ(table.FindField("old"), nullptr);
  EXPECT_EQ(table.GetS("new"), "x");
}

TEST(JsonToDataSetTest, FailsOnAMemberTheFirstElementLacks) {
  testing::LogCapture log;
  TDSMemTable table;
  // The first element fixes the fields, so "zz" in the third has nowhere to go and the whole load
  // reports failure. The log names the member.
  EXPECT_FALSE(TDataSet::JsonToDataSet(R"([{"a":"1"},{"a":"2"},{"zz":"3"}])", table));
  EXPECT_NE(log.Text().find("zz"), std::string::npos);
  EXPECT_FALSE(TDataSet::JsonToDataSet("not json", table));
}

TEST(SetValuesTest, SetsMatchingFieldsOnlyWhileEditing) {
  TDSQuery query;
  query.FieldDefs() = {{"Name", TFieldType::ftWideString, 0},
                       {"age", TFieldType::ftInteger, 0},
                       {"memo", TFieldType::ftWideMemo, 0}};
  query.CreateDataSet();
  // The map differs from the fields in case (name, AGE), has a member without a field (other), a
  // value that does not fit its field, and a null.
  const IJObject map = NewJObject(R"({"name":"Li","AGE":"not a number","other":1,"memo":null})");

  query.SetValues(map);  // browse state: nothing changes
  EXPECT_TRUE(query.IsEmpty());

  query.Append();
  // Starting values for age and memo tell the outcomes apart: a skipped value leaves the 3,
  // whereas null removes the "x".
  query.SetS("age", "3");
  query.SetS("memo", "x");
  query.SetValues(map);
  EXPECT_EQ(query.GetS("Name"), "Li");
  EXPECT_EQ(query.GetI("age"), 3);                  // the rejected value was skipped
  EXPECT_TRUE(query.FieldByName("memo").IsNull());  // null clears the field
}

}  // namespace
}  // namespace quorlin

namespace quorlin {
namespace {

// A table that outlives the thread's spare storage (a static freed at process
// exit) must not hand its storage to the destroyed spare: the process would
// end with a double free instead of exit status 0.
TEST(DataSetLifetimeTest, TableFreedAfterTheThreadsSpareStorage) {
  // Being static, this table is destroyed after the main thread's thread-local objects, which
  // gives the order the test needs.
  static TDSMemTable kept;
  FillOneRow(kept, {{"v", TFieldType::ftWideMemo, 0}}, {std::string(1000, 'k')});
  {
    TDSMemTable passing;
    // The inner table is freed while the thread still runs, so its storage can become the spare
    // before the process ends.
    FillOneRow(passing, {{"v", TFieldType::ftWideMemo, 0}}, {std::string(100, 'p')});
  }
  // This only shows that freeing the other table left the 1000 characters intact; the destruction
  // order itself is proved by the exit status of the process.
  EXPECT_EQ(kept.GetS("v").size(), 1000u);
}

}  // namespace
}  // namespace quorlin
