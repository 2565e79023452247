/*
 * Exercises the JSON code in three layers: the reader and writers, the TJsonValue tree, and the
 * holders that NewJObject and NewJArray put around a tree. Many cases send text through ParseJson
 * and compare ToJson() with exact text, so member order, duplicates, number spelling and escapes
 * all count. The reader reports bad text by returning false, and a tree change of the wrong kind
 * throws JsonError. The holders do both: text that does not parse leaves them without a value,
 * while valid text of the wrong kind throws.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quorlin {
namespace {

// --- reader and writer -------------------------------------------------------

TEST(JsonWriter, EscapeTable) {
  // Inputs with a NUL are built with an explicit length, since a plain literal would end there.
  // For U+1F600 the pair comes from 0xF600, the code point less 0x10000: its top ten bits 0x3D
  // give D83D and its low ten bits 0x200 give DE00. A cut-off sequence yields one replacement for
  // each stray byte, so two bytes give two.
  struct Case {
    std::string input;
    std::string written;
  };
  const Case cases[] = {
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\"/\\", R"("\"\/\\")"},
      {std::string("\x01\x1F\0", 3), R"("\u0001\u001F\u0000")"},
      {" ~\x7F", "\" ~\x7F\""},
      {"\xC3\xA9", R"("\u00E9")"},                // é, two bytes
      {"\xE4\xB8\xAD", R"("\u4E2D")"},            // 中
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},  // outside the BMP: a surrogate pair
      {"http://a/b", R"("http:\/\/a\/b")"},
      {"\xFF"
       "a",
       R"("\uFFFDa")"},                   // stray byte: replacement, never raw
      {"\xE4\xB8", R"("\uFFFD\uFFFD")"},  // cut-off sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonQuote(c.input), c.written) << c.input;
  }
}

// The form that leaves text as it is: only a quote, a backslash and controls
// are escaped, so non-ASCII text and "/" stay readable.
TEST(JsonWriter, TextAsIsEscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string input;
    std::string written;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"a\\b\"", R"("\"a\\b\"")"},
      {"\b\t\n\f\r", R"("\u0008\u0009\u000A\u000C\u000D")"},
      {std::string("\x01\x1F\0z", 4), R"("\u0001\u001F\u0000z")"},
      {"a/b \x7F", "\"a/b \x7F\""},
      {"\xE4\xB8\xAD\xC3\xA9", "\"\xE4\xB8\xAD\xC3\xA9\""},  // 中é, unchanged
  };
  for (const Case& c : cases) {
    // The "x" already there must survive, as the function appends to its argument and does not
    // replace it.
    std::string out = "x";
    AppendJsonTextAsIs(out, c.input);
    EXPECT_EQ(out, "x" + c.written) << c.input;
  }
}

TEST(JsonWriter, CompactFormKeepsOrderDuplicatesAndNumberText) {
  TJsonValue value;
  ASSERT_TRUE(
      ParseJson(" { \"b\" : 1.50E+3 , \"a\" : [ true , false , null , {} , [] ] ,"
                " \"b\" : -0 } ",
                value));
  // Numbers are kept as their source text, not converted: 1.50E+3 does not turn into 1500, and -0
  // keeps its sign.
  EXPECT_EQ(value.ToJson(), R"({"b":1.50E+3,"a":[true,false,null,{},[]],"b":-0})");
  ASSERT_NE(value.Find("b"), nullptr);
  EXPECT_EQ(value.Find("b")->ValueText(), "1.50E+3");  // first match wins
  EXPECT_EQ(value.Find("B"), nullptr);                 // names are case-sensitive
}

TEST(JsonReader, EscapesRoundTrip) {
  const std::string text = R"(["\u4e2d\/\"\\\b\f\n\r\t\ud83d\ude00","\uDC00x"])";
  TJsonValue value;
  ASSERT_TRUE(ParseJson(text, value));
  EXPECT_EQ(value.items()[0].text(), "\xE4\xB8\xAD/\"\\\b\f\n\r\t\xF0\x9F\x98\x80");
  // A lone surrogate escape survives a round trip unchanged.
  EXPECT_EQ(value.ToJson(), R"(["\u4E2D\/\"\\\b\f\n\r\t\uD83D\uDE00","\uDC00x"])");
}

// Decoded names and strings at several levels, mixed with plain ones: each
// keeps its own characters after the containers inside it have closed.
TEST(JsonReader, DecodedTextAtEveryLevel) {
  const std::string text =
      R"({"n\u00e9":{"in\nner":"x\ty","plain":"p"},"q\"":["\u4e2d",{"d":"\u6587\/"},"z"],)"
      R"("after":"a\\b","last":-0.5e1})";
  TJsonValue value;
  ASSERT_TRUE(ParseJson(text, value));
  struct Case {
    std::vector<std::string> path;  // member names; a number in quotes is an item index
    std::string text;
  };
  const Case cases[] = {
      {{"n\xC3\xA9", "in\nner"}, "x\ty"},
      {{"n\xC3\xA9", "plain"}, "p"},
      {{"q\"", "0"}, "\xE4\xB8\xAD"},
      {{"q\"", "1", "d"}, "\xE6\x96\x87/"},
      {{"q\"", "2"}, "z"},
      {{"after"}, "a\\b"},
      {{"last"}, "-0.5e1"},
  };
  for (const Case& c : cases) {
    const TJsonValue* at = &value;
    // Walks one step per path element. For {"q\"", "1", "d"} it finds the array, takes its item 1,
    // an object, and there finds "d". The check at the top of the loop stops a missing member
    // before it is dereferenced, and at() throws if an index is out of range.
    for (const std::string& step : c.path) {
      ASSERT_NE(at, nullptr);
      at = at->IsArray() ? &at->items().at(std::stoul(step)) : at->Find(step);
    }
    ASSERT_NE(at, nullptr) << c.path.back();
    EXPECT_EQ(at->text(), c.text) << c.path.back();
  }
  EXPECT_EQ(value.ToJson(),
            R"({"n\u00E9":{"in\nner":"x\ty","plain":"p"},"q\"":["\u4E2D",{"d":"\u6587\/"},"z"],)"
            R"("after":"a\\b","last":-0.5e1})");
}

TEST(JsonReader, RejectsInvalidText) {
  const char* const invalid[] = {
      "",         "   ",   "{",           R"({"a":)", R"({"a" 1})",  "[1,]",
      "[1 2]",    "{,}",   R"({"a":1,})", "01",       "1.",          ".5",
      "1e",       "+1",    "-",           "tru",      "nul",         "True",
      "NaN",      "[1]x",  R"("abc)",     R"("\x")",  R"("\u12G4")", R"("\u12")",
      "\"a\tb\"", "{a:1}", "'a'",         "[1]]",     "\"\\",        "{\"a\"}",
  };
  for (const char* text : invalid) {
    TJsonValue value;
    std::string error;
    EXPECT_FALSE(ParseJson(text, value, &error)) << text;
    // A refusal must come with a message, since false alone does not tell the caller what was
    // wrong.
    EXPECT_FALSE(error.empty()) << text;
  }
}

// The reader is stricter than the writer: a bad byte makes the whole text fail here, while
// JsonQuote puts U+FFFD in its place. Overlong forms are refused even though their bits spell a
// valid character, as C0 AF and E0 80 AF both do for "/".
TEST(JsonReader, RejectsInvalidUtf8) {
  const char* const invalid[] = {
      "\"\x80\"",              // lone continuation byte
      "\"\xC0\xAF\"",          // overlong "/"
      "\"\xE0\x80\xAF\"",      // overlong, three bytes
      "\"\xED\xA0\x80\"",      // encoded surrogate
      "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
      "\"\xE4\xB8\"",          // cut-off sequence
      "\"\xFF\"",
  };
  for (const char* text : invalid) {
    TJsonValue value;
    EXPECT_FALSE(ParseJson(text, value)) << text;
  }
  TJsonValue value;
  EXPECT_TRUE(ParseJson("\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"", value));
}

TEST(JsonReader, NestingLimit) {
  // Gives depth opening brackets and as many closing ones, so the text is valid at every depth and
  // only the limit can refuse it.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  TJsonValue value;
  EXPECT_TRUE(ParseJson(nested(512), value));
  std::string error;
  EXPECT_FALSE(ParseJson(nested(513), value, &error));
  // The message is compared in full, which tells the limit apart from a syntax error.
  EXPECT_EQ(error, "nesting too deep");
  // Hostile input far beyond the limit is refused, not a stack overflow.
  EXPECT_FALSE(ParseJson(std::string(1000000, '['), value));
  // Objects nest through their members, so they are tried as well as arrays: 100000 openings of
  // five characters each, none of them closed.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(ParseJson(objects, value));
}

TEST(JsonReader, TruncatedTextNeverSucceedsOrCrashes) {
  const std::string text =
      R"({"name":"\u4E2D\u6587","list":[1,-2.5e3,true,false,null,{"x":"\ud83d\ude00"}],"s":"a\/b"})";
  TJsonValue value;
  ASSERT_TRUE(ParseJson(text, value));
  // Stops one short of the full length. Each shorter prefix must fail because the outer object is
  // still open; a bare number would not do as a sample, since 12 cut to 1 is still valid.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_FALSE(ParseJson(text.substr(0, cut), value)) << cut;
  }
}

// Random damage to a valid text: whatever the reader accepts must write a text
// that reads back to the same tree (the writer's output is always valid JSON).
TEST(JsonReader, DamagedTextsAreRefusedOrRoundTrip) {
  const std::string seed =
      R"({"a":[1,-2.5e3,true,false,null,{"x":"\u4E2D\ud83d\ude00\/"}],"b":"q\"\\\n)"
      "\xE4\xB8\xAD"
      R"("})";
  // With a fixed seed, mt19937 gives the same sequence on every platform, so a failing text turns
  // up again on the next run.
  std::mt19937 random(12345);
  // Brackets, digits and letters of the JSON literals make damage that sometimes still parses; the
  // bytes from \x80 on break or fake UTF-8 sequences.
  const std::string alphabet = "{}[]\",:\\/ 0123456789.eE+-tfnul\x80\xBF\xE4\xF0\xFF";
  TJsonValue parsed_seed;
  ASSERT_TRUE(ParseJson(seed, parsed_seed));
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seed;
    // Makes one to four edits. The text can lose at most four characters, far fewer than the seed
    // has, so the modulo by its size never divides by zero.
    for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
      const size_t pos = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[pos] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          text.erase(pos, 1);
          break;
        default:
          text.insert(pos, 1, alphabet[random() % alphabet.size()]);
      }
    }
    TJsonValue value;
    if (!ParseJson(text, value)) continue;
    ++accepted;
    // The first output is compared with the second and not with the damaged text, whose blanks and
    // escapes the writer may spell differently.
    const std::string written = value.ToJson();
    TJsonValue again;
    ASSERT_TRUE(ParseJson(written, again)) << text;
    EXPECT_EQ(again.ToJson(), written) << text;
  }
  // Without an accepted text the round trip above would never have run, and the test would pass
  // without checking it.
  EXPECT_GT(accepted, 0);
}

// A value that its JSON text gives back can stand for that text; one the
// writer would change, or the reader refuse, cannot.
TEST(JsonValue, ReadsBackUnchangedOnlyWhenTheTextGivesTheValueBack) {
  struct Case {
    TJsonValue value;
    bool unchanged;
  };
  // Most cases sit inside an object, so a bad number or string is judged as part of a larger text;
  // taking the name as a parameter lets a bad member name be tried too.
  auto object_with = [](std::string name, TJsonValue member) {
    TJsonValue object = TJsonValue::Object();
    object.Add(std::move(name), std::move(member));
    return object;
  };
  // Builds from the inside out, each round wrapping the value so far in a new array. The loop
  // starts at 1 because the innermost array counts as a level: nested(1) is [] and nested(3) is
  // [[[]]].
  auto nested = [](int depth) {
    TJsonValue value = TJsonValue::Array();
    for (int i = 1; i < depth; ++i) {
      TJsonValue outer = TJsonValue::Array();
      outer.Append(std::move(value));
      value = std::move(outer);
    }
    return value;
  };
  // A number's text must follow the JSON grammar exactly, so "01" and " 1" fail. Strings and names
  // with invalid UTF-8 fail because the writer replaces the bad bytes. The depth allowed here is
  // 256, half of what the reader takes, so 257 levels fail although ParseJson accepts them.
  const Case cases[] = {
      {object_with("n", TJsonValue::Number("-0.5e+3")), true},
      {object_with("s", TJsonValue::String("a \"q\" \\ \n \xE4\xB8\xAD")), true},
      {object_with("b", TJsonValue::Bool(false)), true},
      {object_with("n", TJsonValue::Number("1,2")), false},
      {object_with("n", TJsonValue::Number("")), false},
      {object_with("n", TJsonValue::Number("01")), false},
      {object_with("n", TJsonValue::Number(" 1")), false},
      {object_with("s", TJsonValue::String("\xff")), false},
      {object_with("\xC0\xAE", TJsonValue::String("x")), false},
      {nested(256), true},
      {nested(257), false},
  };
  for (const Case& c : cases) {
    const std::string text = c.value.ToJson();
    EXPECT_EQ(ReadsBackUnchanged(c.value), c.unchanged) << text;
    // The text of such a value may not parse at all, so there is nothing to read back.
    if (!c.unchanged) continue;
    TJsonValue read;
    ASSERT_TRUE(ParseJson(text, read)) << text;
    EXPECT_EQ(read.ToJson(), text);
  }
}

TEST(JsonValue, ValueTextAndTreeEdits) {
  EXPECT_EQ(TJsonValue::String("x").ValueText(), "x");
  EXPECT_EQ(TJsonValue::Number("1e3").ValueText(), "1e3");
  EXPECT_EQ(TJsonValue::Bool(true).ValueText(), "true");
  EXPECT_EQ(TJsonValue::Bool(false).ValueText(), "false");
  EXPECT_EQ(TJsonValue().ValueText(), "null");
  EXPECT_EQ(TJsonValue::Object().ValueText(), "");
  EXPECT_EQ(TJsonValue::Array().ValueText(), "");

  TJsonValue object = TJsonValue::Object();
  // An empty name adds nothing and returns null, so the size checked below is two, not three.
  EXPECT_EQ(object.Add("", TJsonValue::Bool(true)), nullptr);
  object.Add("a", TJsonValue::Number("1"));
  object.Add("a", TJsonValue::Number("2"));
  EXPECT_EQ(object.size(), 2u);
  // Removes just the first match: of the members 1 and 2, the second stays.
  EXPECT_TRUE(object.Remove("a"));
  EXPECT_EQ(object.ToJson(), R"({"a":2})");
  EXPECT_FALSE(object.Remove("zz"));

  TJsonValue array = TJsonValue::Array();
  array.Append(TJsonValue::String("x"));
  array.Append(std::move(object));
  EXPECT_EQ(array.ToJson(), R"(["x",{"a":2}])");
}

// Every kind copied, moved and assigned over every kind: the copy is deep, the
// source of a copy is unchanged, and nothing of the old value survives.
TEST(JsonValue, CopyMoveAndAssignAcrossKinds) {
  // Ten values, each assigned over each, give a hundred pairs, once by copy and once by move. The
  // long strings and nested containers own memory, which shows up sharing or a double release that
  // short values could hide.
  const char* const texts[] = {
      "null",
      "true",
      "false",
      "-1.5e3",
      R"("a string longer than the short form")",
      R"("short")",
      "[]",
      "{}",
      R"([1,"two",[3],{"four":4}])",
      R"({"a":{"b":[1,2,{"c":"long enough to live on the heap"}]},"a":null})",
  };
  for (const char* from_text : texts) {
    TJsonValue from;
    ASSERT_TRUE(ParseJson(from_text, from)) << from_text;
    // Taken before any copy or move, so that later comparisons show a change in the source as well
    // as in the target.
    const std::string written = from.ToJson();

    const TJsonValue copy(from);
    EXPECT_EQ(copy.ToJson(), written);
    TJsonValue source(copy);
    const TJsonValue moved(std::move(source));
    EXPECT_EQ(moved.ToJson(), written);
    source = copy;  // a moved-from value can be assigned again
    EXPECT_EQ(source.ToJson(), written);

    for (const char* to_text : texts) {
      TJsonValue to;
      ASSERT_TRUE(ParseJson(to_text, to));
      to = from;
      EXPECT_EQ(to.ToJson(), written) << to_text << " = " << from_text;
      EXPECT_EQ(from.ToJson(), written) << "the source of a copy is kept";
      TJsonValue target;
      ASSERT_TRUE(ParseJson(to_text, target));
      // Moves out of a copy, because from is still needed for the remaining targets.
      TJsonValue taken(from);
      target = std::move(taken);
      EXPECT_EQ(target.ToJson(), written) << to_text << " = move " << from_text;
    }
  }
}

// A value assigned from a part of itself: the part must be taken before the
// old content is released.
TEST(JsonValue, AssignFromOwnPart) {
  const std::string text = R"({"keep":[{"deep":"a string longer than the short form"},2]})";
  TJsonValue value;
  ASSERT_TRUE(ParseJson(text, value));
  // The right side is a reference into value itself, and releasing the object first would leave it
  // dangling. The same holds for the move and the copy below, each of which goes one level deeper.
  value = *value.Find("keep");
  EXPECT_EQ(value.ToJson(), R"([{"deep":"a string longer than the short form"},2])");
  value = std::move(value.items()[0]);
  EXPECT_EQ(value.ToJson(), R"({"deep":"a string longer than the short form"})");
  value = *value.Find("deep");
  EXPECT_EQ(value.text(), "a string longer than the short form");

  // Self-assignment must keep the content, for a move as well, though a move elsewhere may leave
  // its source empty.
  TJsonValue& same = value;
  value = same;
  EXPECT_EQ(value.text(), "a string longer than the short form");
  value = std::move(same);
  EXPECT_EQ(value.text(), "a string longer than the short form");
}

// Each kind holds only its own text or container: reading another kind's gives
// nothing, and changing it turns a null value into an object or array but
// refuses every other kind, whose content would otherwise be lost.
TEST(JsonValue, AccessOfAnotherKind) {
  // The two flags say whether a change through the mutable access is accepted; null takes both, as
  // it can become an object or an array.
  struct Case {
    const char* text;
    bool members_change;  // mutable members(), Add
    bool items_change;    // mutable items(), Append
  };
  const Case cases[] = {
      {"null", true, true},        {"true", false, false},      {"false", false, false},
      {"12", false, false},        {R"("text")", false, false}, {"[1]", false, true},
      {R"({"a":1})", true, false},
  };
  for (const Case& c : cases) {
    TJsonValue parsed;
    ASSERT_TRUE(ParseJson(c.text, parsed));
    // The const reference selects the const accessors, which return something empty for another
    // kind. On a non-const value the same names convert null or throw, so calling them on parsed
    // could change it.
    const TJsonValue& read = parsed;
    // Numbers keep their source text in text(), so they are not empty here, just like strings.
    EXPECT_EQ(read.text().empty(), !parsed.IsString() && parsed.kind() != JsonKind::kNumber)
        << c.text;
    EXPECT_EQ(read.items().empty(), !parsed.IsArray()) << c.text;
    EXPECT_EQ(read.members().empty(), !parsed.IsObject()) << c.text;
    EXPECT_EQ(read.Find("a") != nullptr, parsed.IsObject()) << c.text;
    TJsonValue removed(parsed);
    EXPECT_EQ(removed.Remove("a"), parsed.IsObject()) << c.text;
    EXPECT_EQ(read.ToJson(), TJsonValue(parsed).ToJson()) << "reading changed nothing";

    // Each change is tried on a fresh copy, as a null that has become an object could no longer
    // become an array.
    TJsonValue members(parsed);
    if (c.members_change) {
      ASSERT_NE(members.Add("b", TJsonValue::Bool(true)), nullptr) << c.text;
      EXPECT_TRUE(members.IsObject());
      EXPECT_EQ(members.Find("b")->kind(), JsonKind::kTrue);
      // Clearing through the returned reference must reach the tree itself, and an object without
      // members stays an object.
      members.members().clear();
      EXPECT_EQ(members.ToJson(), "{}");
    } else {
      EXPECT_THROW(members.members(), JsonError) << c.text;
      EXPECT_THROW(members.Add("b", TJsonValue()), JsonError) << c.text;
      EXPECT_EQ(members.ToJson(), parsed.ToJson()) << "a refused change keeps the value";
    }

    TJsonValue items(parsed);
    if (c.items_change) {
      items.Append(TJsonValue::String("x"));
      EXPECT_TRUE(items.IsArray());
      EXPECT_EQ(items.items().back().text(), "x") << c.text;
    } else {
      EXPECT_THROW(items.items(), JsonError) << c.text;
      EXPECT_THROW(items.Append(TJsonValue()), JsonError) << c.text;
      EXPECT_EQ(items.ToJson(), parsed.ToJson()) << "a refused change keeps the value";
    }
  }
}

// --- holders -----------------------------------------------------------------

TEST(JObject, Construction) {
  // Three outcomes are told apart: blank text gives an empty object, valid JSON of another kind
  // throws, and text that does not parse gives a holder without a value.
  EXPECT_EQ(NewJObject("")->toJSON(), "{}");
  EXPECT_EQ(NewJObject(" \t\r\n ")->toJSON(), "{}");
  EXPECT_THROW(NewJObject("[1,2]"), JsonError);
  EXPECT_THROW(NewJObject("\"text\""), JsonError);
  EXPECT_THROW(NewJObject("12"), JsonError);

  // The constructor does not throw here, so the caller must check O(); the setter, the numeric and
  // boolean getters and toJSON() raise JsonError on such a holder.
  const IJObject cut = NewJObject(R"({"a":)");
  EXPECT_EQ(cut->O(), nullptr);
  EXPECT_THROW(cut->toJSON(), JsonError);
  EXPECT_THROW(cut->SetS("a", "b"), JsonError);
  EXPECT_THROW(cut->GetI("a"), JsonError);
  EXPECT_THROW(cut->GetB("a"), JsonError);
  EXPECT_EQ(cut->GetS("a"), "");  // GetS never raises

  // The kind is also checked when a ready tree is passed in place of text.
  EXPECT_THROW(TJObject(TJsonValue::Array()), JsonError);
}

TEST(JObject, ParseJsonReplacesHeldValue) {
  const IJObject holder = NewJObject(R"({"a":1})");
  ASSERT_NE(holder->ParseJSON("  "), nullptr);
  EXPECT_EQ(holder->toJSON(), "{}");
  // A failed parse drops the old value instead of keeping it, so the {} from before is gone.
  EXPECT_EQ(holder->ParseJSON("{"), nullptr);
  EXPECT_EQ(holder->O(), nullptr);
  ASSERT_NE(holder->ParseJSON(R"({"b":2})"), nullptr);
  EXPECT_EQ(holder->GetI("b"), 2);
  // The throw leaves the holder empty as well: {"b":2} is not restored.
  EXPECT_THROW(holder->ParseJSON("[]"), JsonError);
  EXPECT_EQ(holder->O(), nullptr);
}

TEST(JArray, ConstructionAndParse) {
  EXPECT_EQ(NewJArray("")->toJSON(), "[]");
  EXPECT_EQ(NewJArray(" [1, \"a\"] ")->toJSON(), R"([1,"a"])");
  EXPECT_THROW(NewJArray("{}"), JsonError);
  // As with objects, broken text does not throw but leaves A() null.
  EXPECT_EQ(NewJArray("[1,")->A(), nullptr);

  const IJArray holder = NewJArray("[1]");
  EXPECT_EQ(holder->ParseJSON(""), nullptr);  // no blank-text rule for arrays
  EXPECT_THROW(holder->toJSON(), JsonError);
  ASSERT_NE(holder->ParseJSON("[null]"), nullptr);
  EXPECT_EQ(holder->toJSON(), "[null]");
  // Here too [null] is lost when the wrong kind is refused.
  EXPECT_THROW(holder->ParseJSON("{}"), JsonError);
  EXPECT_EQ(holder->A(), nullptr);
}

TEST(JObject, SettersReplaceAndMoveToTheEnd) {
  const IJObject o = NewJObject();
  o->SetS("a", "1");
  o->SetS("b", "2");
  // Setting a name again removes the old member and appends the new one, so "a" moves behind "b".
  o->SetS("a", "3");
  EXPECT_EQ(o->toJSON(), R"({"b":"2","a":"3"})");

  o->SetS("", "x");  // an empty key adds nothing
  EXPECT_EQ(o->toJSON(), R"({"b":"2","a":"3"})");

  o->Remove("b");
  o->Remove("absent");
  EXPECT_EQ(o->toJSON(), R"({"a":"3"})");

  // Only the first of two duplicates is replaced.
  const IJObject dup = NewJObject(R"({"k":1,"k":2})");
  // The first "k", with 1, is removed and 3 goes to the end; the second keeps its 2 and now comes
  // first.
  dup->SetI("k", 3);
  EXPECT_EQ(dup->toJSON(), R"({"k":2,"k":3})");
}

TEST(JObject, SetterForms) {
  struct Case {
    double value;
    const char* written;
  };
  // Numbers are written with at most 15 significant digits and no trailing zeros: a third gets
  // fifteen threes and 123456789012345678 is rounded to 1.23456789012346e+17. Such values do not
  // read back exactly.
  const Case floats[] = {{0.1, "0.1"},
                         {2.50, "2.5"},
                         {100.0, "100"},
                         {-3.25, "-3.25"},
                         {1.0 / 3, "0.333333333333333"},
                         {0.0, "0"},
                         {123456789012345678.0, "1.23456789012346e+17"}};
  for (const Case& c : floats) {
    const IJObject o = NewJObject();
    o->SetF("f", c.value);
    EXPECT_EQ(o->toJSON(), std::string(R"({"f":)") + c.written + "}") << c.value;
    EXPECT_NO_THROW(o->GetF("f"));
  }

  const IJObject o = NewJObject();
  o->SetF("nan", std::numeric_limits<double>::quiet_NaN());  // no JSON form: stored as null
  // The lowest 32-bit int, written as a subtraction because 2147483648 does not fit an int as a
  // literal.
  o->SetI("i", -2147483647 - 1);
  o->SetB("t", true);
  o->SetB("f", false);
  o->SetS("s", "x\"y");
  EXPECT_EQ(o->toJSON(), R"({"nan":null,"i":-2147483648,"t":true,"f":false,"s":"x\"y"})");
  TJsonValue reparsed;
  EXPECT_TRUE(ParseJson(o->toJSON(), reparsed));
}

// Dates are stored as strings in the form of DateTimeToText, so midnight loses its time part in
// the JSON and still reads back as the same moment.
TEST(JObject, DateTimeRoundTrip) {
  const IJObject o = NewJObject();
  const std::optional<TDateTime> moment = TextToDateTime("2024-02-29 13:45:07");
  ASSERT_TRUE(moment.has_value());
  o->SetD("d", *moment);
  EXPECT_EQ(o->GetS("d"), "2024-02-29 13:45:07");
  EXPECT_EQ(o->GetD("d"), *moment);

  const std::optional<TDateTime> midnight = TextToDateTime("2024-03-01");
  ASSERT_TRUE(midnight.has_value());
  o->SetD("m", *midnight);
  EXPECT_EQ(o->GetS("m"), "2024-03-01");
  EXPECT_EQ(o->GetD("m"), *midnight);

  // An absent member gives the default moment, but one that is present and is no date throws, so
  // bad data does not pass for a missing value.
  EXPECT_EQ(o->GetD("absent"), TDateTime{});
  o->SetS("bad", "yesterday");
  EXPECT_THROW(o->GetD("bad"), JsonError);
}

TEST(JObject, GetS) {
  const IJObject o =
      NewJObject(R"({"s":"text","blank":"  ","empty":"","n":12.50,"t":true,"z":null,)"
                 R"("o":{"a":[1,"\u4E2D"]},"a":[],"first":"1","first":"2"})");
  struct Case {
    const char* key;
    std::string expected;
  };
  // Containers come back as compact JSON, unlike ValueText(), which gives "" for them. A string of
  // blanks comes back in its quotes, while an empty one gives "", the same as an absent member.
  const Case cases[] = {
      {"s", "text"},  {"blank", "\"  \""}, {"empty", ""},
      {"n", "12.50"}, {"t", "true"},       {"z", "null"},
      {"a", "[]"},    {"absent", ""},      {"o", R"({"a":[1,"\u4E2D"]})"},
      {"first", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(o->GetS(c.key), c.expected) << c.key;
}

TEST(JObject, NumericAndBooleanGetters) {
  const IJObject o =
      NewJObject(R"({"si":"12","ni":-7,"nf":12.5,"big":2147483648,"word":"abc","exp":"1e3",)"
                 R"("T":"TRUE","f":"False","zero":0,"num":"-2.5","yes":"yes","bt":true,"obj":{}})");
  // A string that holds a whole number counts as that number.
  EXPECT_EQ(o->GetI("si"), 12);
  EXPECT_EQ(o->GetI("ni"), -7);
  EXPECT_EQ(o->GetI("absent"), 0);
  // Nothing is rounded or wrapped: 12.5 throws, and so does 2147483648, one more than the largest
  // 32-bit int.
  EXPECT_THROW(o->GetI("nf"), JsonError);
  EXPECT_THROW(o->GetI("big"), JsonError);
  EXPECT_THROW(o->GetI("word"), JsonError);
  EXPECT_THROW(o->GetI("obj"), JsonError);

  EXPECT_DOUBLE_EQ(o->GetF("nf"), 12.5);
  // GetF reads exponents inside strings as well, so "1e3" gives 1000.
  EXPECT_DOUBLE_EQ(o->GetF("exp"), 1000.0);
  EXPECT_DOUBLE_EQ(o->GetF("absent"), 0.0);
  EXPECT_THROW(o->GetF("word"), JsonError);

  // Words match true and false in either case, and a number counts as true unless it is zero, even
  // inside a string: "-2.5" is true. Other words, such as "yes", throw instead of reading as
  // false.
  EXPECT_TRUE(o->GetB("T"));
  EXPECT_FALSE(o->GetB("f"));
  EXPECT_FALSE(o->GetB("zero"));
  EXPECT_TRUE(o->GetB("num"));
  EXPECT_TRUE(o->GetB("bt"));
  EXPECT_FALSE(o->GetB("absent"));
  EXPECT_THROW(o->GetB("yes"), JsonError);
}

// Member names go through the same escaping as values.
TEST(JObject, ToJsonOfSlashAndChineseMember) {
  const IJObject o = NewJObject();
  o->SetS("a/b", "\xE4\xB8\xAD");
  EXPECT_EQ(o->toJSON(), R"({"a\/b":"\u4E2D"})");
}

}  // namespace
}  // namespace quorlin
