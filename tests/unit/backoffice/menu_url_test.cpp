/*
 * Runs BackOfficeMenuUrl over typed addresses and compares the address it keeps, or nullopt where
 * it refuses.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "backoffice/menu_service.h"

namespace quorlin {
namespace {

TEST(MenuUrlTest, FrameUrlsStayOnThisSiteUnlessSavedAsWebAddresses) {
  // A path without a leading slash gets one, and a colon spoils it only before the first slash.
  // Browsers read a backslash as a slash and drop tabs, so /\other-host and a tab between two
  // slashes would both lead to another host.
  const struct {
    const char* typed;
    std::optional<std::string> kept;
  } cases[] = {
      {"", ""},
      {"  ", ""},
      {"/worker/index", "/worker/index"},
      {" worker/index ", "/worker/index"},
      {"/menu/index?x=1#top", "/menu/index?x=1#top"},
      {"worker/a:b", "/worker/a:b"},
      {"page:with/colon-before-slash", std::nullopt},
      {"http://example.com/x", "http://example.com/x"},
      {"HTTPS://example.com", "HTTPS://example.com"},
      {"//other-host/page", std::nullopt},
      {"///other-host", std::nullopt},
      {"/\\other-host", std::nullopt},
      {"\\\\other-host", std::nullopt},
      {"\\other-host", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"http:other-host", std::nullopt},
      {"/\t/other-host", std::nullopt},
      {"/a\nb", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackOfficeMenuUrl(c.typed), c.kept) << c.typed;
  }
}

}  // namespace
}  // namespace quorlin
