// The rendering steps after includes: references with their filters, object
// members, list blocks, conditional blocks, their order, and the parser as a
// whole on template files. Conditions are decided by a stand-in here (the
// database side is in tpl_condition_test.cpp).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/text_lists.h"
#include "config/config.h"
#include "unit/view/fixture_files.h"
#include "unit/view/mvc_site.h"
#include "view/tpl_parser.h"
#include "view/tpl_render.h"

namespace quorlin {
namespace {

using testing::TMvcSite;

const TTplDelimiters kDefault{"#{", "}"};

// A condition test that records what it was asked and holds for the listed texts.
struct TConditions {
  explicit TConditions(std::vector<std::string> holding_texts = {})
      : holding(std::move(holding_texts)) {}

  std::vector<std::string> holding;
  std::vector<std::string> asked;

  TConditionTest Test() {
    return [this](std::string_view condition) {
      asked.emplace_back(condition);
      for (const std::string& text : holding) {
        if (text == condition) return true;
      }
      return false;
    };
  }
};

std::string Substituted(std::string text, std::string_view name, std::string_view value,
                        const TTplDelimiters& fmt = kDefault,
                        TTplEscaping escaping = TTplEscaping::kNone) {
  TConditions none;
  SubstituteVariable(text, fmt, name, value, none.Test(), escaping);
  return text;
}

TEST(TplReferences, PlainObjectAndFilteredForms) {
  struct Case {
    std::string name;
    std::string value;
    std::string text;
    std::string expected;
  };
  const std::string user =
      R"({"name":"O'Neil","age":30,"ok":true,"none":null,"tag":"<b>","sub":{"a":1}})";
  const Case cases[] = {
      {"title", "Home", "#{title}|#{TITLE}|#{title|s}", "Home|Home|'Home'"},
      {"title", "Home", "#{Title|S}#{title|H}", "'Home'Home"},
      {"title", "a<b & \"c\" 'd'", "#{title|h}", "a&lt;b &amp; &quot;c&quot; &#39;d&#39;"},
      {"title", "Home", "#{other} #{title|x} #{titles} #{title",
       "#{other} #{title|x} #{titles} #{title"},
      {"user", user, "#{user.name}|#{user.name|s}|#{user.age}", "O'Neil|'O''Neil'|30"},
      {"user", user, "#{USER.Name}|#{user.ok}|#{user.none}|[#{user.sub}]", "O'Neil|true|null|[]"},
      {"user", user, "#{user.tag|h}|#{user.missing}|#{user.sub.a}",
       "&lt;b&gt;|#{user.missing}|#{user.sub.a}"},
      // The plain reference of an object gives its JSON text as stored.
      {"user", R"({"a":"x"})", "#{user}", R"({"a":"x"})"},
      // A substituted value is not searched again for the same variable.
      {"v", "#{v}", "#{v}", "#{v}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Substituted(c.text, c.name, c.value), c.expected) << c.text;
}

TEST(TplReferences, UseTheConfiguredDelimiters) {
  const TTplDelimiters fmt{"{{", "}}"};
  EXPECT_EQ(Substituted("{{title}} #{title} {{t.k|s}}", "title", "Home", fmt),
            "Home #{title} {{t.k|s}}");
  EXPECT_EQ(Substituted("{{t.k|s}}", "t", R"({"k":"v"})", fmt), "'v'");
}

TEST(TplReferences, AValueThatOnlyLooksLikeJsonIsEscapedText) {
  struct Case {
    std::string value;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      // A visitor's page value such as /worker/edit?roleid={{7*7}}.
      {"{{7*7}}", "#{v}|#{v|h}|#{v.a}", "{{7*7}}|{{7*7}}|#{v.a}"},
      {"{<b>x</b>}", "#{v}", "{&lt;b&gt;x&lt;/b&gt;}"},
      {"{'a'}", "#{v|s}", "'{''a''}'"},
      {"[1,]", "#{v}<#list data=v item=i>#{i.a}</#list>",
       "[1,]<#list data=v item=i>#{i.a}</#list>"},
      {"{\"a\":1}}", "#{v}", "{&quot;a&quot;:1}}"},
      {"[{\"a\":1}]]", "#{v}", "[{&quot;a&quot;:1}]]"},
      // Only the first and last characters decide the kind; other text is as it was.
      {"{x", "#{v}", "{x"},
      {"[1,2]x", "<#list data=v item=i>#{i.a}</#list>", "<#list data=v item=i>#{i.a}</#list>"},
      // Valid JSON keeps its plain form.
      {"{\"a\":\"<b>\"}", "#{v}|#{v.a}", "{\"a\":\"<b>\"}|<b>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Substituted(c.text, "v", c.value), c.expected) << c.value;
  }
}

// Each reference form with escaping off (the output of a site without
// template_autoescape, as it has always been) and on.
TEST(TplReferences, EscapingByDefaultAndRawOptOut) {
  struct Case {
    std::string name;
    std::string value;
    std::string text;
    std::string off;
    std::string on;
  };
  const std::string markup = R"(<b a="1">&'x')";
  const std::string escaped = "&lt;b a=&quot;1&quot;&gt;&amp;&#39;x&#39;";
  const std::string user = R"({"name":"<i>O'Neil</i>","id":7})";
  const std::string rows = R"([{"n":"a&b"},{"n":"<c>"}])";
  const Case cases[] = {
      {"v", markup, "#{v}", markup, escaped},
      {"v", markup, "#{V|RAW}|#{v|raw}", markup + "|" + markup, markup + "|" + markup},
      // "|h" is the same escape: applied once, never twice.
      {"v", markup, "#{v|h}", escaped, escaped},
      {"v", "&amp;", "#{v}|#{v|h}", "&amp;|&amp;amp;", "&amp;amp;|&amp;amp;"},
      {"v", "O'Neil", "#{v|s}", "'O''Neil'", "&#39;O&#39;&#39;Neil&#39;"},
      {"v", "plain 42", "#{v}", "plain 42", "plain 42"},
      // Object members and the object's own JSON text.
      {"user", user, "#{user.name}|#{user.name|raw}|#{user.id}", "<i>O'Neil</i>|<i>O'Neil</i>|7",
       "&lt;i&gt;O&#39;Neil&lt;/i&gt;|<i>O'Neil</i>|7"},
      {"user", R"({"a":"x"})", "#{user}|#{user|raw}", R"({"a":"x"}|{"a":"x"})",
       R"({&quot;a&quot;:&quot;x&quot;}|{"a":"x"})"},
      // List blocks.
      {"rows", rows, "<#list data=rows item=r>#{r.n}</#list>", "a&b\r\n<c>\r\n",
       "a&amp;b\r\n&lt;c&gt;\r\n"},
      {"rows", rows, "<#list data=rows item=r>#{r.n|raw}</#list>", "a&b\r\n<c>\r\n",
       "a&b\r\n<c>\r\n"},
      // A value that only looks like JSON is escaped either way, unless "|raw".
      {"v", "{<b>}", "#{v}|#{v|raw}", "{&lt;b&gt;}|{<b>}", "{&lt;b&gt;}|{<b>}"},
      // "raw" as a name, and an unknown filter, are not the filter.
      {"raw", "<r>", "#{raw}|#{raw|x}", "<r>|#{raw|x}", "&lt;r&gt;|#{raw|x}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Substituted(c.text, c.name, c.value), c.off) << c.text << " off";
    EXPECT_EQ(Substituted(c.text, c.name, c.value, kDefault, TTplEscaping::kHtml), c.on)
        << c.text << " on";
  }
}

TEST(TplReferences, AConditionComparesTheEscapedTextUnlessRaw) {
  TConditions conditions;
  std::string text = "<#if #{v} eq 'a'>A</#if><#if #{v|raw} eq 'b'>B</#if>";
  SubstituteVariable(text, kDefault, "v", "x&y", conditions.Test(), TTplEscaping::kHtml);
  ExpandConditionalBlocks(text, conditions.Test());
  EXPECT_EQ(conditions.asked, (std::vector<std::string>{"x&amp;y eq 'a'", "x&y eq 'b'"}));
}

TEST(TplLists, ExpandEachElementWithItsPrefix) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string rows = R"([{"id":1,"n":"a"},{"id":2,"n":"b'"}])";
  const Case cases[] = {
      {"<#list data=rows item=r><li>#{r.id}</li></#list>", "<li>1</li>\r\n<li>2</li>\r\n"},
      {"<ul>\n<#list data=rows item=r>\n<li>#{R.N|s}</li>\n</#list>\n</ul>",
       "<ul>\n\r\n<li>'a'</li>\r\n\r\n<li>'b'''</li>\r\n\n</ul>"},
      // Two blocks of the same array each expand their own body.
      {"<#list data=rows item=a>A#{a.id}</#list>|<#list data=rows item=b>B#{b.id}</#list>",
       "A1\r\nA2\r\n|B1\r\nB2\r\n"},
      // The name must be followed by a blank, and match exactly.
      {"<#list data=rowsx item=r>#{r.id}</#list>", "<#list data=rowsx item=r>#{r.id}</#list>"},
      {"<#list data=Rows item=r>#{r.id}</#list>", "<#list data=Rows item=r>#{r.id}</#list>"},
      {"<#list data=rows>x</#list>", "<#list data=rows>x</#list>"},
      {"<#list data=rows >x</#list>", "x\r\nx\r\n"},
      // Only member references of the item are list references.
      {"<#list data=rows item=r>#{r}</#list>", "#{r}\r\n#{r}\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Substituted(c.text, "rows", rows), c.expected) << c.text;
}

// Where a block begins and ends, and what its body writes per element.
TEST(TplLists, FindTheBlocksOfTheNameAndWriteEachElement) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string rows = R"([{"id":1,"n":"<a>"},{"id":2,"n":"b"}])";
  const Case cases[] = {
      // Other attributes may come first; the tag ends at its first ">".
      {"<#list x=1 data=rows item=r>#{r.id}</#list>", "1\r\n2\r\n"},
      {"<#list item=r>x</#list> data=rows y</#list>",
       "<#list item=r>x</#list> data=rows y</#list>"},
      // A block of another variable is left, and the search goes on past it.
      {"<#list data=other item=o>#{o.id}</#list><#list data=rows item=r>#{r.id}</#list>",
       "<#list data=other item=o>#{o.id}</#list>1\r\n2\r\n"},
      // The opening tag stays on one line; a block without its end is text.
      {"<#list\ndata=rows item=r>x</#list>", "<#list\ndata=rows item=r>x</#list>"},
      {"<#list data=rows item=r>#{r.id}", "<#list data=rows item=r>#{r.id}"},
      // The first end closes the block.
      {"<#list data=rows item=r>#{r.id}</#list>#{r.id}</#list>", "1\r\n2\r\n#{r.id}</#list>"},
      // A member that is missing, or a head whose reference names none, stays;
      // the search goes on inside it.
      {"<#list data=rows item=r>#{r.none}|#{r.#{r.id}</#list>",
       "#{r.none}|#{r.1\r\n#{r.none}|#{r.2\r\n"},
      {"<#list data=rows item=r>#{r.n}#{r.n|h}#{r.n|raw}</#list>", "<a>&lt;a&gt;<a>\r\nbbb\r\n"},
      // Without item= the members are written under an empty prefix.
      {"<#list data=rows >#{.id}</#list>", "1\r\n2\r\n"},
      // Text that is not UTF-8 inside a block keeps it from being a block;
      // a later block is still one.
      {"<#list data=rows item=r>\xff#{r.id}</#list>",
       "<#list data=rows item=r>\xff#{r.id}</#list>"},
      {"<#list data=rows item=r>\xff</#list>|<#list data=rows item=r>#{r.id}</#list>",
       "<#list data=rows item=r>\xff</#list>|1\r\n2\r\n"},
      {"\xff<#list data=rows item=r>#{r.id}</#list>",
       "\xff"
       "1\r\n2\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Substituted(c.text, "rows", rows), c.expected) << c.text;
}

TEST(TplLists, EmptyArrayRemovesTheBlockAndNonObjectElementsFail) {
  EXPECT_EQ(Substituted("[<#list data=rows item=r>#{r.id}</#list>]", "rows", "[]"), "[]");
  EXPECT_THROW(Substituted("<#list data=rows item=r>#{r.id}</#list>", "rows", "[1]"),
               std::runtime_error);
}

TEST(TplLists, ConditionsInsideAListAreDecidedPerElement) {
  TConditions conditions({"2 eq 2"});
  std::string text = "<#list data=rows item=r><#if #{r.id} eq 2>two<#else>other</#if></#list>";
  SubstituteVariable(text, kDefault, "rows", R"([{"id":1},{"id":2}])", conditions.Test());
  EXPECT_EQ(text, "other\r\n\r\ntwo\r\n\r\n");
  EXPECT_EQ(conditions.asked, (std::vector<std::string>{"1 eq 2", "2 eq 2"}));
}

TEST(TplLists, AConditionInAListSeesOnlyTheVariablesStoredBeforeTheList) {
  TConditions conditions;
  std::string text = "<#list data=rows item=r><#if #{before} eq #{after}>x</#if></#list>";
  SubstituteVariable(text, kDefault, "before", "B", conditions.Test());
  SubstituteVariable(text, kDefault, "rows", R"([{"id":1}])", conditions.Test());
  SubstituteVariable(text, kDefault, "after", "A", conditions.Test());
  EXPECT_EQ(conditions.asked, std::vector<std::string>{"B eq #{after}"});
}

TEST(TplConditions, ChooseTheFirstHoldingBranch) {
  struct Case {
    std::string text;
    std::vector<std::string> holding;
    std::string expected;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"<#if 1 eq 1>A<#else>B</#if>", {"1 eq 1"}, "A\r\n", {"1 eq 1"}},
      {"<#if 1 eq 1>A<#else>B</#if>", {}, "B\r\n", {"1 eq 1"}},
      {"<#if a eq b>A<#else if c eq c>C</#if>", {"c eq c"}, "C\r\n", {"a eq b", "c eq c"}},
      {"<#if a>A<#elseif b>B<#else if c>C<#else>D</#if>", {"b", "c"}, "B\r\n", {"a", "b"}},
      {"x<#if a>A</#if>y", {}, "xy", {"a"}},
      {"<#if  a  >logo.gif else</#if>", {"a"}, "logo.gif else\r\n", {"a"}},
      {"<#if a>1\n2\r3</#if>", {"a"}, "1\r\n2\r\n3\r\n", {"a"}},
      // Identical blocks are decided once and all replaced.
      {"<#if a>A</#if>-<#if a>A</#if>", {"a"}, "A\r\n-A\r\n", {"a"}},
      {"<#if a>A</#if><#if b>B</#if>", {"b"}, "B\r\n", {"a", "b"}},
      // Blocks do not nest: the first "</#if>" ends the block.
      {"<#if a><#if b>B</#if>A</#if>", {"a"}, "<#if b>B\r\nA</#if>", {"a"}},
      {"no blocks", {}, "no blocks", {}},
      {"<#if a>A", {"a"}, "<#if a>A", {}},
      {"<#if a>A</#if><#if b>B", {"a"}, "A\r\n<#if b>B", {"a"}},
      // Text that is not UTF-8 inside a block keeps it from being a block.
      {"<#if a>\xff</#if><#if b>B</#if>", {"b"}, "<#if a>\xff</#if>B\r\n", {"b"}},
  };
  for (const Case& c : cases) {
    TConditions conditions(c.holding);
    std::string text = c.text;
    ExpandConditionalBlocks(text, conditions.Test());
    EXPECT_EQ(text, c.expected) << c.text;
    EXPECT_EQ(conditions.asked, c.asked) << c.text;
  }
}

// The whole parser on files of a site. No database is configured, so every
// condition is false.
class TplParserRenderTest : public ::testing::Test {
 protected:
  TplParserRenderTest() {
    EditConfig([](TConfig& config) { config.DBConfig.clear(); });
  }

  std::string Render(std::string text, const TNameValueList& param, std::string_view url = "") {
    TTplParser().Parser(text, &param, url);
    return text;
  }
  TMvcSite site;
};

TEST_F(TplParserRenderTest, RendersTheFixturePageToTheCharacter) {
  site.WriteWeb("view/common/head.html", testing::ReadFixture("head.html"));
  site.WriteWeb("view/user/list.html", testing::ReadFixture("user_list.html"));
  EditConfig([&](TConfig& config) { config.App = "/shop"; });
  TNameValueList param;
  param.Set("title", "Users & <Roles>");
  param.Set("user", R"({"name":"O'Neil","age":30})");
  param.Set("rows", R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])");
  std::string text = PageCache().LoadPage(site.WebFile("view/user/list.html"));
  TTplParser().Parser(text, &param, "user/");
  EXPECT_EQ(text, testing::ReadFixture("user_list.expected"));
}

TEST_F(TplParserRenderTest, VariablesAreSubstitutedInStoredOrder) {
  TNameValueList param;
  param.Set("b", "#{a}");
  param.Set("a", "A");
  // b's value brings a reference to a, which is substituted after it.
  EXPECT_EQ(Render("#{b}", param), "A");
  TNameValueList reversed;
  reversed.Set("a", "A");
  reversed.Set("b", "#{a}");
  EXPECT_EQ(Render("#{b}", reversed), "#{a}");
}

TEST_F(TplParserRenderTest, ConditionsWithoutADatabaseAreFalseAndTagsOfNoVariableStay) {
  TNameValueList param;
  param.Set("x", "1");
  EXPECT_EQ(Render("<#if #{x} eq 1>A<#else>B</#if>#{y}", param), "B\r\n#{y}");
  // Even without variables, a variable list means conditions are decided.
  EXPECT_EQ(Render("<#if 1 eq 1>A</#if>", TNameValueList()), "");
}

TEST_F(TplParserRenderTest, FollowsTheConfiguredDelimiters) {
  EditConfig([&](TConfig& config) { config.leftFmt = "[["; });
  EditConfig([&](TConfig& config) { config.rightFmt = "]]"; });
  TNameValueList param;
  param.Set("title", "Home");
  EXPECT_EQ(Render("[[title]] #{title}", param), "Home #{title}");
}

TEST_F(TplParserRenderTest, AMissingIncludeEmptiesThePageBeforeAnyVariable) {
  TNameValueList param;
  param.Set("title", "Home");
  EXPECT_EQ(Render("<#include file=/none.html>#{title}", param), "");
}

TEST_F(TplParserRenderTest, TheSiteSettingEscapesPagesButNeverSqlTemplates) {
  TNameValueList param;
  param.Set("v", "<b>O'Neil</b>");
  const std::string text = "#{v}|#{v|raw}|#{v|s}";
  EXPECT_EQ(Render(text, param), "<b>O'Neil</b>|<b>O'Neil</b>|'<b>O''Neil</b>'");
  EditConfig([](TConfig& config) { config.template_autoescape = true; });
  EXPECT_EQ(
      Render(text, param),
      "&lt;b&gt;O&#39;Neil&lt;/b&gt;|<b>O'Neil</b>|&#39;&lt;b&gt;O&#39;&#39;Neil&lt;/b&gt;&#39;");
  std::string sql = text;
  TTplParser().Parser(sql, &param, "", TTplText::kSql);
  EXPECT_EQ(sql, "<b>O'Neil</b>|<b>O'Neil</b>|'<b>O''Neil</b>'");
}

TEST_F(TplParserRenderTest, AnInvalidJsonVariableRendersAsText) {
  TNameValueList param;
  param.Set("user", "{name<i>}");
  EXPECT_EQ(Render("#{user}|#{user.name}", param), "{name&lt;i&gt;}|#{user.name}");
}

}  // namespace
}  // namespace quorlin
