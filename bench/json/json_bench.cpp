// Parse + compact-write throughput of our JSON values against nlohmann::ordered_json
// and against RapidJSON's DOM, measured in the same run on the same texts. All
// three write the escaped ASCII form.
//
// Usage: json_bench [seconds per measurement, default 1]

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "../bench_result.h"
#include "common/json.h"

namespace {

// Processor time of this thread, in seconds: time the thread waits for a core
// while the machine runs other work counts against neither side.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void Append(std::string& s, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) s.append(part);
}

// A session record of about 2 KB: flat settings, a user object, roles, a menu list.
std::string SessionRecord() {
  std::string s =
      R"({"sessionid":"9F2C4E1A7B3D4C5E8F90A1B2C3D4E5F6","timeout":"2026-12-15 13:45:07",)";
  s += R"("user":{"id":1024,"name":"\u5F20\u4E09","account":"zhangsan","role_id":3,)";
  s += R"("email":"zhangsan@example.com","phone":"13800138000","enabled":true,"last":null},)";
  s += R"("vcode":"A7K9","token":"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMDI0In0.c2lnbmF0dXJl",)";
  s += R"("menus":[)";
  for (int i = 0; i < 18; ++i) {
    if (i > 0) s += ',';
    const std::string n = std::to_string(i);
    Append(s, {R"({"id":)", std::to_string(100 + i), R"(,"title":"\u83DC\u5355 )", n,
               R"(","url":"\/admin\/page)", n, R"(","icon":"layui-icon-set","sort":)", n, "}"});
  }
  s +=
      R"(],"rights":{"add":true,"edit":true,"del":false,"query":true},"price":12.50,"ratio":-3.25e-2})";
  return s;
}

// An array of 1,000 result rows, about 200 KB.
std::string ResultRows() {
  std::string s = "[";
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) s += ',';
    const std::string n = std::to_string(i);
    Append(s, {R"({"id":)", n, R"(,"name":"Device )", n, R"(","factory":"\u5DE5\u5382 )", n,
               R"(","model":"QX-)", n, R"(-2026","ip":"192.168.1.)", std::to_string(i % 250),
               R"(","price":)", n, R"(.75,"created":"2026-12-15 08:30:00","enabled":)",
               i % 3 ? "true" : "false",
               R"(,"remark":null,"note":"line one\nline two, \"quoted\""})"});
  }
  s += "]";
  return s;
}

struct Rates {
  double ours = 0;  // round trips per second
  double peer = 0;
};

// Processor seconds taken by `batch` runs of `job`.
double TimeBatch(const std::function<size_t()>& job, int batch, size_t& sink) {
  const double start = ThreadSeconds();
  for (int i = 0; i < batch; ++i) sink += job();
  return ThreadSeconds() - start;
}

// Alternates short batches of the two jobs for about `seconds` in all, so that a
// change in machine load during the run weighs on both sides alike.
Rates Measure(const std::function<size_t()>& ours, const std::function<size_t()>& peer,
              double seconds) {
  size_t sink = 0;
  const int batch = std::max(1, static_cast<int>(0.01 / TimeBatch(ours, 1, sink)));
  TimeBatch(ours, batch, sink);  // warm-up
  TimeBatch(peer, batch, sink);
  double ours_time = 0;
  double peer_time = 0;
  long runs = 0;
  while (ours_time + peer_time < seconds) {
    ours_time += TimeBatch(ours, batch, sink);
    peer_time += TimeBatch(peer, batch, sink);
    runs += batch;
  }
  if (sink == 0) std::puts("");
  return {static_cast<double>(runs) / ours_time, static_cast<double>(runs) / peer_time};
}

size_t OurRoundTrip(const std::string& text) {
  quorlin::TJsonValue value;
  if (!quorlin::ParseJson(text, value)) std::abort();
  return value.ToJson().size();
}

size_t NlohmannRoundTrip(const std::string& text) {
  const auto value = nlohmann::ordered_json::parse(text);
  return value.dump(-1, ' ', true).size();
}

// RapidJSON's DOM (its pool allocator, numbers converted to binary and back) and
// its Writer with ASCII output, which escapes everything from U+0080 up.
size_t RapidJsonRoundTrip(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError()) std::abort();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> writer(buffer);
  document.Accept(writer);
  return buffer.GetSize();
}

// Prints one line and returns true when the ratio reaches `target`.
bool Compare(const char* name, const char* peer_name, const std::string& text,
             size_t (*peer_trip)(const std::string&), double target, double seconds) {
  const auto ours = [&text]() { return OurRoundTrip(text); };
  const auto peer = [&text, peer_trip]() { return peer_trip(text); };
  const Rates rates = Measure(ours, peer, seconds);
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  const double ratio = rates.ours / rates.peer;
  std::printf("%-8s %7zu bytes  quorlin %8.0f/s %6.1f MB/s  %-9s %8.0f/s %6.1f MB/s  ratio %.2fx\n",
              name, text.size(), rates.ours, rates.ours * megabytes, peer_name, rates.peer,
              rates.peer * megabytes, ratio);
  const std::string figure =
      std::string("JSON parse + write, ") + name + ", round trips/s vs " + peer_name;
  return PrintBenchResult(figure.c_str(), rates.ours, rates.peer, true, target);
}

int Run(double seconds) {
  const std::string session = SessionRecord();
  const std::string rows = ResultRows();
  // Both libraries must read the same trees before their speed means anything
  // (nlohmann writes "/" bare and lower-case hex digits, so the texts differ).
  quorlin::TJsonValue check;
  for (const std::string* text : {&session, &rows}) {
    if (!quorlin::ParseJson(*text, check) ||
        nlohmann::ordered_json::parse(check.ToJson()) != nlohmann::ordered_json::parse(*text)) {
      std::fprintf(stderr, "the two libraries disagree on a test text\n");
      return 2;
    }
  }
  bool met = true;
  std::printf("parse + compact write, round trips per second\n");
  for (const auto& [name, text] : {std::pair{"session", &session}, std::pair{"rows", &rows}}) {
    met = Compare(name, "nlohmann", *text, NlohmannRoundTrip, 1.5, seconds) && met;
    met = Compare(name, "rapidjson", *text, RapidJsonRoundTrip, 1.0, seconds) && met;
  }
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc > 1 ? std::atof(argv[1]) : 1.0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
}
