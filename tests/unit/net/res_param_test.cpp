// TResParam.toDS: how a peer's JSON answer becomes a table (field types from
// the first row, the value rules, the failures it reports).
#include "net/res_param.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorlin {
namespace {

// Builds a successful answer, so that a test failing to read it can blame the body alone. Tests of
// other statuses change StatCode afterwards.
TResParam Answer(std::string body) {
  TResParam answer;
  answer.StatCode = 200;
  answer.isOK = true;
  answer.Body = std::move(body);
  return answer;
}

// The field's text in the current row; nullopt for an empty field.
std::optional<std::string> Cell(const TDSMemTable& ds, std::string_view name) {
  const TField* field = ds.FindField(name);
  // A missing field throws, which keeps a wrong name in a test from passing as an empty field.
  if (field == nullptr) throw std::runtime_error("no field " + std::string(name));
  if (field->IsNull()) return std::nullopt;
  return field->AsString();
}

TEST(ToDataSetTest, TypesTheFieldsFromTheFirstRowOfData) {
  // The first row has one member for each kind of JSON value; the second has a whole number for
  // price, a date without a time, and lacks tags and none.
  TResParam answer = Answer(
      R"({"code":0,"data":[{"id":1,"name":"a","price":1.5,"on":true,"at":"2024-05-06 07:08:09",)"
      R"("tags":[1,2],"none":null},{"id":2,"name":"b","price":2,"on":false,"at":"2024-05-07"}]})");
  TDSMemTable ds;
  ASSERT_TRUE(answer.toDS(ds, true)) << answer.Message_;

  struct Expected {
    const char* name;
    TFieldType type;
    int32_t size;
  };
  // A whole number gives an integer field, a fraction currency, and text that reads as a date a
  // date-time. Arrays and null have no type of their own and become wide text of size 5000, as
  // plain text does.
  const Expected expected[] = {
      {"id", TFieldType::ftInteger, 0},         {"name", TFieldType::ftWideString, 5000},
      {"price", TFieldType::ftCurrency, 0},     {"on", TFieldType::ftBoolean, 0},
      {"at", TFieldType::ftDateTime, 0},        {"tags", TFieldType::ftWideString, 5000},
      {"none", TFieldType::ftWideString, 5000},
  };
  ASSERT_EQ(ds.FieldCount(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(ds.FieldDef(i).Name, expected[i].name);
    EXPECT_EQ(ds.FieldDef(i).DataType, expected[i].type);
    EXPECT_EQ(ds.FieldDef(i).Size, expected[i].size);
  }
  ASSERT_EQ(ds.RecordCount(), 2u);
  EXPECT_EQ(ds.RecNo(), 0u);  // on the first row
  EXPECT_EQ(ds.GetI("id"), 1);
  EXPECT_EQ(ds.GetS("name"), "a");
  EXPECT_EQ(ds.GetS("price"), "1.5");
  EXPECT_TRUE(ds.GetB("on"));
  EXPECT_EQ(Cell(ds, "tags"), "[1,2]");
  EXPECT_EQ(Cell(ds, "none"), std::nullopt);
  ds.Next();
  // The field was typed as currency by 1.5, and the whole number 2 is stored in it without
  // decimals added.
  EXPECT_EQ(ds.GetS("price"), "2");
  EXPECT_FALSE(ds.GetB("on"));
  // A date without a time reads back without one, although the field is a date-time.
  EXPECT_EQ(Cell(ds, "at"), "2024-05-07");
  EXPECT_EQ(Cell(ds, "tags"), std::nullopt);  // absent from the row
}

// Body shapes other than {"data":[...]}: rows found (or none) and the success.
struct ShapeCase {
  const char* name;
  const char* body;
  size_t rows;
};

class ToDataSetShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ToDataSetShapeTest, FindsTheRows) {
  TResParam answer = Answer(GetParam().body);
  // toDSI makes the table itself and returns null on failure, so a shape without rows must still
  // give a table, one with no records.
  const IDataSet data = answer.toDSI();
  ASSERT_NE(data, nullptr) << answer.Message_;
  EXPECT_EQ(data->DS()->RecordCount(), GetParam().rows);
  EXPECT_EQ(answer.StatCode, 200);
}

// An object without a data member is taken as a row itself. Null, as the whole body or as data,
// means no rows and is no error.
INSTANTIATE_TEST_SUITE_P(Shapes, ToDataSetShapeTest,
                         ::testing::Values(ShapeCase{"BareObjectIsOneRow", R"({"id":1})", 1},
                                           ShapeCase{"BareArray", R"([{"id":1},{"id":2},{"id":3}])",
                                                     3},
                                           ShapeCase{"BlanksAroundTheObject", " {\"id\":1}\n", 1},
                                           ShapeCase{"DataNull", R"({"data":null})", 0},
                                           ShapeCase{"DataEmpty", R"({"data":[]})", 0},
                                           ShapeCase{"NullBody", "null", 0}),
                         [](const auto& info) { return info.param.name; });

// The shape test counts rows only; this one shows that the members of a lone object arrive as its
// fields.
TEST(ToDataSetTest, BareObjectRowKeepsItsValues) {
  TResParam answer = Answer(R"({"id":7,"name":"x"})");
  TDSMemTable ds;
  ASSERT_TRUE(answer.toDS(ds, true));
  EXPECT_EQ(ds.GetI("id"), 7);
  EXPECT_EQ(ds.GetS("name"), "x");
}

// One row, one member: what the field holds afterwards. The first element
// types the field, so each case states the value it is typed from.
struct ValueCase {
  const char* name;
  const char* rows;  // the JSON array
  const char* field;
  // Unset means the field must be empty, which differs from holding text of length zero.
  std::optional<std::string> stored;  // the field's text in the last row
};

class ToDataSetValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ToDataSetValueTest, StoresTheValue) {
  TResParam answer = Answer(GetParam().rows);
  TDSMemTable ds;
  ASSERT_TRUE(answer.toDS(ds, true)) << answer.Message_;
  while (ds.RecNo() + 1 < ds.RecordCount()) ds.Next();
  // The fill leaves the table on its first row, so the loop above has moved to the last. In
  // two-row cases the first row only fixes the field's type and the second holds the value under
  // test.
  EXPECT_EQ(Cell(ds, GetParam().field), GetParam().stored);
}

// The expected text depends on the field's type as well as on the value. A flag given as 1 is an
// integer field and reads "1", while one given as true is boolean and reads "true". For a null,
// the flag isActive gets 0. In EscapedLineBreaks the JSON text yields a backslash followed by a
// letter, and the fill turns these pairs into a real CR and LF.
INSTANTIATE_TEST_SUITE_P(
    Values, ToDataSetValueTest,
    ::testing::Values(
        // "is" fields read flags.
        ValueCase{"IsActiveOneIsTrue", R"([{"isActive":1}])", "isActive", "1"},
        ValueCase{"IsActiveZeroIsFalse", R"([{"isActive":0}])", "isActive", "0"},
        ValueCase{"IsBooleanTrueStaysTrue", R"([{"isOn":true}])", "isOn", "true"},
        ValueCase{"IsBooleanFalse", R"([{"isOn":false}])", "isOn", "false"},
        ValueCase{"IsBooleanOtherWordIsFalse", R"([{"isOn":true},{"isOn":"yes"}])", "isOn",
                  "false"},
        ValueCase{"IsTextFlagWord", R"([{"isDefault":"1"}])", "isDefault", "true"},
        ValueCase{"IsEmptyIsFalse", R"([{"isActive":1},{"isActive":null}])", "isActive", "0"},
        // A name that merely begins with "is" keeps values that are no flags.
        ValueCase{"IsbnKeepsItsText", R"([{"isbn":"978-7-111-12345-6"}])", "isbn",
                  "978-7-111-12345-6"},
        ValueCase{"IsNumberKeepsItsValue", R"([{"isVip":2}])", "isVip", "2"},
        // Values that merely contain 1988 are data.
        ValueCase{"PhoneWith1988", R"([{"phone":"13919886666"}])", "phone", "13919886666"},
        ValueCase{"OrderNumberWith1988", R"([{"no":"SO-1988-0042"}])", "no", "SO-1988-0042"},
        ValueCase{"Number1988", R"([{"year":1988}])", "year", "1988"},
        ValueCase{"Date1988", R"([{"born":"1988-05-12"}])", "born", "1988-05-12"},
        // A placeholder of 1988 that is no date text, in a date-time field.
        ValueCase{"DatePlaceholder1988", R"([{"at":"2024-01-02"},{"at":"1988/01/01 0:00"}])", "at",
                  std::nullopt},
        ValueCase{"NullWordIsEmpty", R"([{"s":"NULL"}])", "s", std::nullopt},
        ValueCase{"EmptyTextIsEmpty", R"([{"s":""}])", "s", std::nullopt},
        ValueCase{"EscapedLineBreaks", R"([{"s":"a\\r\\nb"}])", "s", "a\r\nb"},
        ValueCase{"DateTimeTextInTextField", R"([{"s":"x"},{"s":"2024-01-02 03:04:05"}])", "s",
                  "2024-01-02 03:04:05"},
        ValueCase{"ObjectAsItsJson", R"([{"o":{"a":1}}])", "o", R"({"a":1})"}),
    [](const auto& info) { return info.param.name; });

// The body would give a row, so it is the status alone that stops the reading. The status is kept,
// not turned into the 500 of a bad body, and the table is never opened.
TEST(ToDataSetTest, AStatusOtherThan200ReadsNothing) {
  TResParam answer = Answer(R"([{"id":1}])");
  answer.StatCode = 404;
  TDSMemTable ds;
  EXPECT_FALSE(answer.toDS(ds, true));
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(answer.StatCode, 404);
  EXPECT_EQ(answer.toDSI(), nullptr);
}

TEST(ToDataSetTest, TextThatIsNoJsonArrayIsReported) {
  // The first body is broken JSON, the second is no JSON, and the third is valid but has text
  // where the rows should be. All three get the same message.
  for (const char* body : {"{\"data\":[1,}", "<html>error</html>", "{\"data\":\"abc\"}"}) {
    SCOPED_TRACE(body);
    TResParam answer = Answer(body);
    EXPECT_EQ(answer.toDSI(), nullptr);
    // The answer came with 200; the failure to read it is reported by overwriting that status.
    EXPECT_EQ(answer.StatCode, 500);
    EXPECT_EQ(answer.Message_, "返回数据不是有效JSON格式或没有包含list节点，注意小写");
  }
}

TEST(ToDataSetTest, AValueTheFieldRejectsFailsTheFill) {
  // The first row makes id an integer field, so the text abc in the second can't be stored.
  TResParam answer = Answer(R"([{"id":1},{"id":"abc"}])");
  TDSMemTable ds;
  EXPECT_FALSE(answer.toDS(ds, true));
  EXPECT_EQ(answer.StatCode, 500);
  EXPECT_TRUE(answer.Message_.starts_with("返回数据格式错误!\r")) << answer.Message_;
  // The message names the offending value, so the bad row can be found in the peer's answer.
  EXPECT_NE(answer.Message_.find("abc"), std::string::npos);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);  // no row left half inserted
}

TEST(ToDataSetTest, RowsThatAreNoObjectsAreReported) {
  // This is a valid array, so it passes the check for rows and fails only when its elements are
  // read as rows. That is why the message is the one for a failed fill.
  TResParam answer = Answer("[1,2]");
  TDSMemTable ds;
  EXPECT_FALSE(answer.toDS(ds, true));
  EXPECT_EQ(answer.StatCode, 500);
  EXPECT_TRUE(answer.Message_.starts_with("返回数据格式错误!\r"));
}

// Without isClear a table keeps its structure: its rows are replaced, members
// without a field are dropped, and "no rows" empties it.
TEST(ToDataSetTest, KeepsTheStructureWithoutClear) {
  // The table is set up by hand with types the first row would not decide, and with one old row,
  // 99, that the fill must remove.
  TDSMemTable ds;
  ds.FieldDefs() = {{"id", TFieldType::ftLargeint, 0}, {"memo", TFieldType::ftWideMemo, 0}};
  ds.CreateDataSet();
  ds.Append();
  ds.Fields(0).SetText("99");
  ds.Post();

  // The id is larger than 32 bits hold, so it survives only if the existing large integer field is
  // used. The member extra has no field and is dropped without an error.
  TResParam answer = Answer(R"([{"id":12345678901,"memo":"m","extra":true}])");
  ASSERT_TRUE(answer.toDS(ds, false)) << answer.Message_;
  ASSERT_EQ(ds.FieldCount(), 2u);
  ASSERT_EQ(ds.RecordCount(), 1u);
  EXPECT_EQ(Cell(ds, "id"), "12345678901");
  EXPECT_EQ(Cell(ds, "memo"), "m");

  TResParam empty = Answer(R"({"data":null})");
  ASSERT_TRUE(empty.toDS(ds, false));
  // Having no rows succeeds and leaves an open, empty table with its two fields, not a closed one.
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0u);
  EXPECT_EQ(ds.FieldCount(), 2u);
}

TEST(ToDataSetTest, ClearReplacesTheStructure) {
  TDSMemTable ds;
  TResParam first = Answer(R"([{"a":1}])");
  ASSERT_TRUE(first.toDS(ds, true));
  TResParam second = Answer(R"([{"b":"x","c":2}])");
  ASSERT_TRUE(second.toDS(ds, true));
  // Field a from the first answer is gone; only the members of the second answer remain, in their
  // order.
  ASSERT_EQ(ds.FieldCount(), 2u);
  EXPECT_EQ(ds.FieldDef(0).Name, "b");
  EXPECT_EQ(ds.GetI("c"), 2);
}

TEST(ReqParamTest, InitEmptiesEveryField) {
  TReqParam request{"s", "a", "u", "f", "p", TNetMethod::sPostFile};
  // Every field starts with a value Init must change, including a method other than sGet, so a
  // field it skipped would show.
  request.Init();
  // The joined text is empty only if all five parts are.
  EXPECT_EQ(request.SessionID + request.Authorization + request.URL + request.FileName +
                request.PostParams,
            "");
  EXPECT_EQ(request.Method, TNetMethod::sGet);
}

}  // namespace
}  // namespace quorlin
