// The template language through the dispatch pipeline: Show and ShowXMLTpl
// render with the controller's variables, template pages and template files
// without, and a page value that only looks like JSON is text.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "config/config.h"
#include "route/controller.h"
#include "route/controller_registry.h"
#include "route/dispatch.h"
#include "route/route.h"
#include "support/http_fixture.h"
#include "unit/view/mvc_site.h"

namespace quorlin {
namespace testing {

// Shows the templates of folder "page" with variables taken from the query.
class TPageController : public TController {
 public:
  void show() {
    SetAttr("title", Input("title"));
    SetAttr("user", Input("user"));
    Show("show");
  }
  void feed() {
    SetAttr("title", Input("title"));
    ShowXMLTpl("feed");
  }
  // Objects and lists handed over as values, and values whose JSON text does
  // not give them back.
  void values() {
    const IJArray rows = NewJArray(R"([{"n":"<a>"},{"n":"b"}])");
    SetAttr("rows", rows);
    rows->A()->Append(TJsonValue::Object());  // after SetAttr: not on the page
    SetAttr("user", NewJObject(R"({"name":"O'Neil"})"));
    TJsonValue bad = TJsonValue::Array();
    bad.Append(TJsonValue::Object()).Add("n", TJsonValue::Number("1,2"));
    SetAttr("bad", std::move(bad));
    TJsonValue odd = TJsonValue::Array();
    odd.Append(TJsonValue::Object()).Add("n", TJsonValue::String("\xff"));
    SetAttr("odd", std::move(odd));
    SetAttr("later", NewJArray(R"([{"n":"x"}])"));
    SetAttr("later", "plain");
    Show("values" + Input("n"));
  }
};

QUORLIN_CONTROLLER(TPageController, TController) {
  c.Route("page", "page");
  c.Action("show", &TPageController::show);
  c.Action("feed", &TPageController::feed);
  c.Action("values", &TPageController::values);
}

}  // namespace testing

namespace {

struct TAnswer {
  int status = 0;
  std::string body;
};

TAnswer Get(std::string target) {
  testing::TRequestFixture fixture("GET", std::move(target));
  DispatchRequest(fixture.request, fixture.response);
  return {fixture.api.StatusCode(),
          fixture.api.OutBuffer() ? *fixture.api.OutBuffer() : fixture.api.OutContent()};
}

class RenderPipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Route().RegisterRoutes(); }
  void SetUp() override {
    EditConfig([&](TConfig& config) { config.DBConfig.clear(); });
    EditConfig([&](TConfig& config) { config.session_start = false; });
    site.WriteWeb("view/common/head.html", "<h1>#{title|h}</h1>");
    site.WriteWeb("view/page/show.html",
                  "<#include file=/common/head.html>#{user.name|h}<#if 1 eq 1>A<#else>B</#if>");
    site.WriteWeb("view/page/feed.xml", "<feed>#{title|h}</feed>");
    site.WriteWeb("view/about.html", "<#include file=/common/head.html>#{title}<#if a>A</#if>");
    site.WriteWeb("docs/info.html", "__APP__#{title}<#if a>A</#if>");
  }

  testing::TMvcSite site;
};

TEST_F(RenderPipelineTest, ShowAndShowXMLTplRenderWithTheControllerVariables) {
  // Without a database every condition is false.
  EXPECT_EQ(Get("/page/show?title=%3Cb%3E&user=%7B%22name%22:%22O'Neil%22%7D").body,
            "<h1>&lt;b&gt;</h1>\r\nO&#39;NeilB\r\n\r\n");
  EXPECT_EQ(Get("/page/feed?title=a%26b").body, "<feed>a&amp;b</feed>\r\n");
}

TEST_F(RenderPipelineTest, WithAutoescapeShowEscapesEveryReferenceButRaw) {
  EditConfig([](TConfig& config) { config.template_autoescape = true; });
  site.WriteWeb("view/page/show.html", "#{title}|#{title|h}|#{title|raw}|#{user.name}");
  EXPECT_EQ(Get("/page/show?title=%3Cb%3E&user=%7B%22name%22:%22O'Neil%22%7D").body,
            "&lt;b&gt;|&lt;b&gt;|<b>|O&#39;Neil\r\n");
  site.WriteWeb("view/page/feed.xml", "<feed>#{title}</feed>");
  EXPECT_EQ(Get("/page/feed?title=a%26b").body, "<feed>a&amp;b</feed>\r\n");
}

// A value renders as its JSON text would: a value that its text does not give
// back renders as that text does.
TEST_F(RenderPipelineTest, ObjectsAndListsRenderAsTheirJsonTextWould) {
  struct Case {
    std::string page;
    std::string expected;
  };
  const Case cases[] = {
      {"#{rows}|<#list data=rows item=r>#{r.n}</#list>|#{user.name}",
       R"([{"n":"<a>"},{"n":"b"}]|<a>)"
       "\r\nb\r\n|O'Neil\r\n"},
      {"#{bad}|<#list data=bad item=b>#{b.n}</#list>",
       "[{&quot;n&quot;:1,2}]|<#list data=bad item=b>#{b.n}</#list>\r\n"},
      {"<#list data=odd item=o>#{o.n}</#list>", "\xEF\xBF\xBD\r\n\r\n"},
      {"#{later}<#list data=later item=l>#{l.n}</#list>",
       "plain<#list data=later item=l>#{l.n}</#list>\r\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    site.WriteWeb("view/page/values" + n + ".html", cases[i].page);
    EXPECT_EQ(Get("/page/values?n=" + n).body, cases[i].expected) << cases[i].page;
  }
}

TEST_F(RenderPipelineTest, TemplatePagesAndFilesKeepVariablesAndConditions) {
  EXPECT_EQ(Get("/about").body, "<h1>#{title|h}</h1>\r\n#{title}<#if a>A</#if>\r\n");
  EditConfig([&](TConfig& config) { config.App = "/app"; });
  EXPECT_EQ(Get("/app/docs/info.html").body, "/app#{title}<#if a>A</#if>\r\n");
}

TEST_F(RenderPipelineTest, APageValueThatOnlyLooksLikeJsonRendersAsText) {
  const TAnswer answer = Get("/page/show?title=%7B%7B7*7%7D%7D&user=%7Bname%7D");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<h1>{{7*7}}</h1>\r\n#{user.name|h}B\r\n\r\n");
}

}  // namespace
}  // namespace quorlin
