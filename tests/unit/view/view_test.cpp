/*
 * Checks text lookup and splitting, page loading, the page and SQL caches, and template expansion
 * by comparing exact output strings. The fixtures build on one another: a test site holds the
 * files on disk, the cache tests add a page path, and the template tests add a rendering helper.
 * Since gtest builds a new fixture object for every test, files are written inside the test that
 * reads them. The caches and the configuration are reached through global functions, so the
 * expectations also depend on a test starting with empty caches and debug mode off.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_lists.h"
#include "config/config.h"
#include "unit/view/mvc_site.h"
#include "view/page.h"
#include "view/tpl_parser.h"

namespace quorlin {
namespace {

using testing::TMvcSite;

TEST(NameValueList, LooksUpWithoutCaseReplacesInPlaceAndRemovesOnEmpty) {
  TNameValueList list;
  list.Set("Title", "a");
  list.Set("body", "b");
  list.Set("TITLE", "c");  // replaces in place, keeps the first spelling and position
  EXPECT_EQ(list.Get("title"), "c");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.Entries()[0].first, "Title");
  list.Set("missing", "");  // nothing to remove
  // Removal ignores case too, so "Body" drops the entry stored as "body" and the size goes from 2
  // to 1. Get then returns an empty string, which makes an absent name look the same as an empty
  // value.
  list.Set("Body", "");
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list.Get("body"), "");
}

TEST(SplitDelimited, FollowsTheDelimitedTextRules) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // Empty text gives no items, yet a delimiter at either end adds an empty one: "a/" gives "a" and
  // "". Leading blanks are skipped. Inside double quotes a slash does not split, and a doubled
  // quote stands for one quote character.
  const Case cases[] = {
      {"", {}},
      {"detail/5", {"detail", "5"}},
      {"a//b", {"a", "", "b"}},
      {"a/", {"a", ""}},
      {"/a", {"", "a"}},
      {"  a/b", {"a", "b"}},
      {"a b/c", {"a", "b", "c"}},  // a blank ends an item too
      {"\"x/y\"/z", {"x/y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitDelimited(c.text, '/'), c.items) << c.text;
}

class PageTest : public ::testing::Test {
 protected:
  TMvcSite site;
};

TEST_F(PageTest, NormalisesLineEndsToCrLf) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  // LF, CR and CRLF each become one CRLF, and a last line without an ending gains one, but an
  // empty file stays empty. The leading UTF-8 byte order mark is dropped. Its last hex escape ends
  // only because "h" is not a hex digit; a text starting with a to f would be absorbed into it.
  const Case cases[] = {
      {"", ""},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"a\n\nb", "a\r\n\r\nb\r\n"},
      {"\xEF\xBB\xBFhead\n", "head\r\n"},
  };
  for (const Case& c : cases) {
    site.dir.Write("page.txt", c.bytes);
    EXPECT_EQ(TPage(site.dir.path() + "page.txt").Text(), c.text) << c.bytes;
  }
}

TEST_F(PageTest, SubstitutesTheMessageAndKeepsIt) {
  site.dir.Write("msg.html", "#{message}");
  TPage page(site.dir.path() + "msg.html");
  EXPECT_EQ(page.Text("abc"), "abc\r\n");
  // The first call replaced the marker in the page's own text, so a call without a message still
  // returns "abc".
  EXPECT_EQ(page.Text(), "abc\r\n");
}

TEST_F(PageTest, MissingFileIsAnEmptyPageAndBlankPagesGiveTheBuiltIn404) {
  TPage missing(site.dir.path() + "nothing.html");
  EXPECT_TRUE(missing.empty());
  // The built-in page escapes the message as HTML, while a page with text of its own is returned
  // with its marker unreplaced.
  EXPECT_EQ(missing.Error404("<x>"),
            "<html><body><div style=\"text-align: left;\"><div><h1>Error 404</h1></div><hr><div>[ "
            "&lt;x&gt; ] Not Find Page</div></div></body></html>");
  site.dir.Write("custom.html", "custom #{message}");
  EXPECT_EQ(TPage(site.dir.path() + "custom.html").Error404("m"), "custom #{message}\r\n");
}

class PageCacheTest : public PageTest {
 protected:
  // The base class is constructed first, so site is ready when this initializer runs.
  std::string file = site.WebFile("view/user/index.html");
};

TEST_F(PageCacheTest, KeepsTheFirstTextUntilTheEntryIsRemoved) {
  site.WriteWeb("view/user/index.html", "one");
  EXPECT_EQ(PageCache().LoadPage(file), "one\r\n");
  // The key is the path within the site with a leading slash, and Remove expects that same form.
  EXPECT_EQ(PageCache().Keys(), std::vector<std::string>{"/view/user/index.html"});
  site.WriteWeb("view/user/index.html", "two");
  EXPECT_EQ(PageCache().LoadPage(file), "one\r\n");
  EXPECT_TRUE(PageCache().Remove("/view/user/index.html"));
  EXPECT_FALSE(PageCache().Remove("/view/user/index.html"));
  EXPECT_EQ(PageCache().LoadPage(file), "two\r\n");
  PageCache().Clear();
  EXPECT_TRUE(PageCache().Keys().empty());
}

TEST_F(PageCacheTest, DebugModeAlwaysReadsAndStoresNothing) {
  EditConfig([&](TConfig& config) { config.open_debug = true; });
  site.WriteWeb("view/user/index.html", "one");
  EXPECT_EQ(PageCache().LoadPage(file), "one\r\n");
  site.WriteWeb("view/user/index.html", "two");
  EXPECT_EQ(PageCache().LoadPage(file), "two\r\n");
  EXPECT_TRUE(PageCache().Keys().empty());
}

TEST_F(PageCacheTest, MissingFileIsEmptyAndNotStoredWhileAnEmptyFileIsStored) {
  EXPECT_EQ(PageCache().LoadPage(file), "");
  EXPECT_TRUE(PageCache().Keys().empty());
  // Both loads return an empty string, so only the key count tells an empty file from a missing
  // one.
  site.WriteWeb("view/user/index.html", "");
  EXPECT_EQ(PageCache().LoadPage(file), "");
  EXPECT_EQ(PageCache().Keys().size(), 1u);
}

TEST_F(PageTest, SqlCacheKeysByRequestedNameAndRereadsInDebugMode) {
  site.dir.Write("sql/user.xml", "select 1");
  EXPECT_EQ(SQLCache().LoadPage("sql/user.xml"), "select 1\r\n");
  site.dir.Write("sql/user.xml", "select 2");
  EXPECT_EQ(SQLCache().LoadPage("sql/user.xml"), "select 1\r\n");
  EditConfig([&](TConfig& config) { config.open_debug = true; });
  EXPECT_EQ(SQLCache().LoadPage("sql/user.xml"), "select 2\r\n");
  // The entry stored before debug mode was switched on is still listed, under the name exactly as
  // requested.
  EXPECT_EQ(SQLCache().Keys(), std::vector<std::string>{"sql/user.xml"});
  EXPECT_EQ(SQLCache().LoadPage("sql/none.xml"), "");
}

class TplParserTest : public PageTest {
 protected:
  // Parser rewrites its argument in place, so text is taken by value and the changed copy
  // returned.
  std::string Render(std::string text, std::string_view url = "") {
    TTplParser().Parser(text, nullptr, url);
    return text;
  }
};

TEST_F(TplParserTest, IncludesFromTheTemplateRootOrTheControllerFolder) {
  site.WriteWeb("view/common/head.html", "HEAD");
  site.WriteWeb("view/user/head.html", "USER");
  EXPECT_EQ(Render("<#include file=\"/common/head.html\"/>|x"), "HEAD\r\n|x");
  // Without a leading slash the name is resolved below the url folder, so "user/" and "head.html"
  // give view/user/head.html.
  EXPECT_EQ(Render("<#include file='head.html'>|x", "user/"), "USER\r\n|x");
  // Every occurrence of the same tag is replaced.
  EXPECT_EQ(Render("<#include file=/common/head.html>-<#include file=/common/head.html>"),
            "HEAD\r\n-HEAD\r\n");
}

TEST_F(TplParserTest, DoesNotExpandTagsInsideIncludedText) {
  site.WriteWeb("view/outer.html", "<#include file=/inner.html>");
  site.WriteWeb("view/inner.html", "INNER");
  EXPECT_EQ(Render("<#include file=/outer.html>"), "<#include file=/inner.html>\r\n");
}

TEST_F(TplParserTest, AMissingIncludeEmptiesThePage) {
  site.WriteWeb("view/common/head.html", "HEAD");
  // One failed include discards everything, including the head that does exist and the literal
  // body.
  EXPECT_EQ(Render("<#include file=/common/head.html> <#include file=/none.html> body"), "");
}

TEST_F(TplParserTest, ReplacesTheApplicationMarkerAlsoInIncludedText) {
  site.WriteWeb("view/nav.html", "<a href=\"__APP__/home\">");
  EditConfig([&](TConfig& config) { config.App = "/shop"; });
  EXPECT_EQ(Render("<#include file=/nav.html>__APP__/x"), "<a href=\"/shop/home\">\r\n/shop/x");
  EditConfig([&](TConfig& config) { config.App = ""; });
  // The new value takes effect on the next parse, and an empty one simply deletes the marker.
  EXPECT_EQ(Render("__APP__/x"), "/x");
}

TEST_F(TplParserTest, LeavesVariablesAndConditionsOfTemplatePagesAsWritten) {
  const std::string text = "#{title} <#if 1 eq 1>A</#if>";
  // No CRLF is added here, because the text goes straight to the parser and is not loaded as a
  // page.
  EXPECT_EQ(Render(text), text);
}

}  // namespace
}  // namespace quorlin
