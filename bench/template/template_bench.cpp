// Template rendering against Jinja2 on the same page and data: a page of about
// 20 KB with 10 plain variables, one object variable with 8 members and a list of
// 200 rows, no conditions. Each of our renders makes a new parser (borrowing a
// pooled database handle, as every request does) and parses the object and
// array values from their JSON text; Jinja2 compiles its template once and gets
// the data as Python values. The peer (jinja_peer.py) checks that its output
// equals ours to the byte.
//
// Also: the cost of one template condition on SQLite against a plain Query of
// "select 1" on the same handle.
//
// Usage: template_bench [seconds per measurement, default 2]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "../bench_result.h"
#include "config/config.h"
#include "db/db.h"
#include "common/text_lists.h"
#include "view/tpl_condition.h"
#include "view/tpl_parser.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorlin::TNameValueList;

constexpr int kRows = 200;
const char* const kPlainNames[] = {"title",   "description", "author",  "keywords", "lang",
                                   "company", "year",        "version", "notice",   "footer"};
const char* const kMemberNames[] = {"id", "name", "email", "phone", "role", "dept", "city", "last"};

// Calls `work` in batches for about `seconds`; returns calls per second.
double Rate(double seconds, const std::function<void()>& work) {
  long calls = 0;
  const Clock::time_point start = Clock::now();
  const auto budget = std::chrono::duration<double>(seconds);
  while (Clock::now() - start < budget) {
    for (int i = 0; i < 20; ++i) work();
    calls += 20;
  }
  return calls / std::chrono::duration<double>(Clock::now() - start).count();
}

struct TBenchPage {
  std::string ours;   // our template text, CR LF line ends as the page cache gives them
  std::string jinja;  // the same page in Jinja2's syntax
};

void Line(TBenchPage& page, const std::string& ours, const std::string& jinja) {
  page.ours += ours + "\r\n";
  page.jinja += jinja + "\r\n";
}

TBenchPage MakePage() {
  TBenchPage page;
  Line(page, "<!DOCTYPE html>", "<!DOCTYPE html>");
  for (const char* name : kPlainNames) {
    const std::string n(name);
    const bool escaped = n == "notice";
    Line(page, "<meta name=\"" + n + "\" content=\"#{" + n + (escaped ? "|h" : "") + "}\">",
         "<meta name=\"" + n + "\" content=\"{{ " + n + (escaped ? "|e" : "") + " }}\">");
  }
  std::string ours = "<div class=\"user\">";
  std::string jinja = ours;
  for (const char* member : kMemberNames) {
    ours += "<span>#{user." + std::string(member) + "}</span>";
    jinja += "<span>{{ user." + std::string(member) + " }}</span>";
  }
  Line(page, ours + "</div>", jinja + "</div>");
  Line(page, "<table>", "<table>");
  Line(page, "<#list data=rows item=r>", "{% for r in rows %}");
  Line(page,
       "<tr><td>#{r.id}</td><td>#{r.name}</td><td>#{r.email}</td><td>#{r.role}</td>"
       "<td>#{r.amount}</td></tr>",
       "<tr><td>{{ r.id }}</td><td>{{ r.name }}</td><td>{{ r.email }}</td><td>{{ r.role }}</td>"
       "<td>{{ r.amount }}</td></tr>");
  Line(page, "</#list>", "{% endfor %}");
  Line(page, "</table>", "</table>");
  for (int i = 0; i < 12; ++i) {
    const std::string filler =
        "<p>Static text of the page that no variable touches, as found around the data of a "
        "real back-office page: help, labels, scripts.</p>";
    Line(page, filler, filler);
  }
  return page;
}

// The variables as the controller stores them, and the same data as JSON for the peer.
TNameValueList MakeParams(std::string& data_json) {
  TNameValueList params;
  data_json = "{";
  for (const char* name : kPlainNames) {
    const std::string value = std::string(name) == "notice" ? "Terms & conditions <2026>"
                                                            : std::string("value of ") + name;
    params.Set(name, value);
    data_json += "\"" + std::string(name) + "\":\"" + value + "\",";
  }
  std::string user = "{";
  for (const char* member : kMemberNames) {
    if (user.size() > 1) user += ',';
    user += "\"" + std::string(member) + "\":\"" + member + " of the user\"";
  }
  user += "}";
  params.Set("user", user);
  std::string rows = "[";
  for (int i = 0; i < kRows; ++i) {
    if (i > 0) rows += ',';
    const std::string n = std::to_string(i);
    rows += "{\"id\":" + n + ",\"name\":\"Name " + n + "\",\"email\":\"user" + n +
            "@example.com\",\"role\":\"" + (i % 7 ? "user" : "admin") +
            "\",\"amount\":" + std::to_string(i * 3) + "}";
  }
  rows += "]";
  params.Set("rows", rows);
  data_json += "\"user\":" + user + ",\"rows\":" + rows + "}";
  return params;
}

void Write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorlin-tpl-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  quorlin::EditConfig([&](quorlin::TConfig& config) {
    config.BasePath = dir.string() + "/";
    config.leftFmt = "#{";
    config.rightFmt = "}";
    config.App = "";
    config.DBConfig =
        R"({"main":{"DriverID":"SQLite","Database":")" + (dir / "bench.db").string() + "\"}}";
  });
  quorlin::RegisterConnectionDefs(quorlin::Config().DBConfig);
  quorlin::TDBPool pool(false);

  const TBenchPage page = MakePage();
  std::string data_json;
  const TNameValueList params = MakeParams(data_json);
  std::string rendered = page.ours;
  quorlin::TTplParser(pool).Parser(rendered, &params, "");
  Write(dir / "page.jinja", page.jinja);
  Write(dir / "data.json", data_json);
  Write(dir / "expected.html", rendered);

  const double ours = Rate(seconds, [&] {
    std::string text = page.ours;
    quorlin::TTplParser(pool).Parser(text, &params, "");
  });

  const std::string command = std::string("python3 ") + QUORLIN_JINJA_PEER + " " + dir.string() +
                              " " + std::to_string(seconds);
  double jinja = 0;
  int same = 0;
  if (FILE* peer = popen(command.c_str(), "r")) {
    if (std::fscanf(peer, "%lf %d", &jinja, &same) != 2) jinja = 0;
    pclose(peer);
  }

  quorlin::TDB db(pool);
  const double conditions = Rate(seconds, [&] { quorlin::ConditionHolds(db, "1 eq 1"); });
  const double queries = Rate(seconds, [&] { db.Query("select 1"); });
  std::filesystem::remove_all(dir);

  std::printf("page: %zu bytes rendered (template %zu bytes)\n", rendered.size(), page.ours.size());
  std::printf("render: quorlin %.0f/s, jinja2 %.0f/s, ratio %.2fx, same output: %s\n", ours, jinja,
              jinja > 0 ? ours / jinja : 0.0, same ? "yes" : "NO");
  std::printf(
      "SQLite: condition %.0f/s, Query(\"select 1\") %.0f/s, one condition costs %.2fx a "
      "query\n",
      conditions, queries, conditions > 0 ? queries / conditions : 0.0);
  const bool met = PrintBenchResult("template render, pages/s vs Jinja2", ours, jinja, true, 1.0);
  return same && jinja > 0 && met ? 0 : 1;
}
