/*
 * Checks how the client's address is picked from the peer and the forwarded-for list, and how a
 * request becomes one line of the access log. The address cases sit in a table that feeds one
 * parameterized test. The line tests start from a shared, fully filled record and change the
 * fields they are about, then compare the text after the time or search the line for escaped
 * pieces.
 */
#include "http/access_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlin {
namespace {

struct TClientCase {
  // Becomes part of the test's name, so it must be unique and free of blanks and punctuation.
  const char* name;
  const char* peer;
  const char* forwarded_for;
  const char* client;
};

// The second address is there for the chain case, where a trusted proxy appears inside the list
// and not just as the peer.
const std::vector<std::string> kTrusted = {"127.0.0.1", "10.0.0.2"};

class ClientAddressTest : public ::testing::TestWithParam<TClientCase> {};

TEST_P(ClientAddressTest, ReadsForwardedForOnlyFromTrustedProxies) {
  const TClientCase& c = GetParam();
  EXPECT_EQ(ClientAddress(c.peer, c.forwarded_for, kTrusted), c.client);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientAddressTest,
    ::testing::Values(
        TClientCase{"DirectClient", "192.0.2.7", "", "192.0.2.7"},
        TClientCase{"UntrustedPeerCannotNameAClient", "192.0.2.7", "198.51.100.1", "192.0.2.7"},
        TClientCase{"TrustedPeerWithoutHeader", "127.0.0.1", "", "127.0.0.1"},
        TClientCase{"OneHop", "127.0.0.1", "203.0.113.9", "203.0.113.9"},
        // A client's own entry comes first; the proxy appends the address it saw.
        TClientCase{"ForgedEntryBeforeTheRealOne", "127.0.0.1", "6.6.6.6, 203.0.113.9",
                    "203.0.113.9"},
        TClientCase{"ChainOfTrustedProxies", "127.0.0.1", "203.0.113.9, 10.0.0.2", "203.0.113.9"},
        TClientCase{"Ipv6Client", "127.0.0.1", "2001:db8::1", "2001:db8::1"},
        TClientCase{"NotAnAddressStopsTheWalk", "127.0.0.1", "\"><script>", "127.0.0.1"},
        TClientCase{"EmptyEntriesSkipped", "127.0.0.1", "203.0.113.9, ,", "203.0.113.9"}),
    [](const auto& info) { return std::string(info.param.name); });

TAccessRecord Record() {
  TAccessRecord record;
  record.client = "203.0.113.9";
  record.peer = "127.0.0.1";
  record.method = "GET";
  record.target = "/a?b=1";
  record.status = 200;
  record.body_bytes = 512;
  record.referer = "https://example.org/";
  record.user_agent = "curl/7.88";
  // Appears in the line as seconds with three decimals: 0.003.
  record.took = std::chrono::milliseconds(3);
  record.request_id = "1a2b3c4d-1f";
  return record;
}

// The text after the bracketed time, which depends on the clock and zone.
std::string AfterTime(const std::string& line) {
  // Cuts at the first "] ", which closes the time. If there were none, npos + 2 would wrap to 1
  // and the comparison would fail on nearly the whole line.
  return line.substr(line.find("] ") + 2);
}

TEST(AccessLogLine, CombinedFormatWithTimeIdAndPeer) {
  const std::string line = AccessLogLine(Record());
  EXPECT_TRUE(line.starts_with("203.0.113.9 - - [")) << line;
  EXPECT_EQ(AfterTime(line),
            "\"GET /a?b=1 HTTP/1.1\" 200 512 \"https://example.org/\" \"curl/7.88\" 0.003 "
            "1a2b3c4d-1f 127.0.0.1");
}

TEST(AccessLogLine, DirectClientAndMissingFieldsAreDashes) {
  TAccessRecord record = Record();
  // A peer equal to the client adds nothing, so its place holds a dash. Missing quoted fields keep
  // their quotes around the dash; the id and the peer are bare.
  record.peer = record.client;
  record.referer = "";
  record.user_agent = "";
  record.request_id = "";
  record.http10 = true;
  EXPECT_EQ(AfterTime(AccessLogLine(record)),
            "\"GET /a?b=1 HTTP/1.0\" 200 512 \"-\" \"-\" 0.003 - -");
}

TEST(AccessLogLine, ClientTextCannotEndAFieldOrALine) {
  TAccessRecord record = Record();
  record.referer = "x\" 500 0 \"-\" \"forged";
  // The backslash before the quote is the hard case. Escaping the quote alone would give a\\",
  // where the two backslashes pair up and the quote ends the field; escaping both gives a\\\".
  record.user_agent = "a\\\"\r\n203.0.113.1 - - [x] \"GET / HTTP/1.1\" 200 0";
  const std::string long_path = "/" + std::string(5000, 'p');
  record.target = long_path;
  record.request_id = "id with spaces";
  const std::string line = AccessLogLine(record);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_NE(line.find("\"x\\\" 500 0 \\\"-\\\" \\\"forged\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"a\\\\\\\"\\r\\n203.0.113.1"), std::string::npos) << line;
  EXPECT_NE(line.find("...[cut, "), std::string::npos) << line;
  EXPECT_LT(line.size(), 3 * kAccessFieldLimit);
  // A field count that a log reader relies on: the id is a token or "-".
  EXPECT_NE(line.find(" 0.003 - 127.0.0.1"), std::string::npos) << line;
  // Every quote left unescaped is one of the six that frame three fields.
  size_t framing = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    size_t backslashes = 0;
    // Counts the run of backslashes right before the quote. An even run (0, 2) is made of escaped
    // backslashes and leaves the quote framing a field; an odd run (1, 3) escapes it.
    for (size_t j = i; j > 0 && line[j - 1] == '\\'; --j) ++backslashes;
    if (backslashes % 2 == 0) ++framing;
  }
  EXPECT_EQ(framing, 6u) << line;
}

}  // namespace
}  // namespace quorlin
