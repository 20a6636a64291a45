/*
 * Table test of zl::window::allow_navigation: each URL is parsed, then checked with a callback
 * that records whatever is handed to the browser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/navigation.hpp"

namespace {

TEST(AllowNavigation, KeepsLocalContentAndHandsWebAddressesToTheBrowser) {
  struct Case {
    std::string url;
    bool allowed;
    bool opened;  // handed to the system's browser with its exact text
  };
  // Per the table, http(s) to localhost or a *.localhost host, in any case and with any port,
  // stays in the window. Other http(s) hosts, including ones that merely contain "localhost", are
  // refused and opened. Every other scheme listed is allowed and not opened.
  const std::vector<Case> cases = {
      {"zandor://localhost/", true, false},
      {"zandor://localhost/zandor-lab/index.html", true, false},
      {"https://example.com/path/page?q=1&r=a%20b#frag", false, true},
      {"http://example.com", false, true},
      {"HTTPS://Example.COM/X", false, true},
      {"http://localhost:8080/x", true, false},
      {"http://LOCALHOST/", true, false},
      {"http://app.localhost/", true, false},
      {"http://sub.app.localhost:3000/x", true, false},
      {"http://localhost.example.com/", false, true},
      {"http://notlocalhost/", false, true},
      {"about:blank", true, false},
      {"data:text/html,<p>x</p>", true, false},
      {"blob:zandor://localhost/1234-5678", true, false},
      {"asset://localhost/x", true, false},
      {"mailto:someone@example.com", true, false},
      {"tel:+4930123456", true, false},
      {"ftp://files.example.com/a", true, false},
      {"file:///home/user/a.jpg", true, false},
      {"file://server/share/a.jpg", true, false},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a call made for an earlier URL cannot count.
    std::vector<std::string> opened;
    auto parsed = zl::window::parse_url(c.url);
    ASSERT_TRUE(parsed) << c.url;
    bool allowed = zl::window::allow_navigation(*parsed, [&](const std::string& u) { opened.push_back(u); });
    EXPECT_EQ(allowed, c.allowed) << c.url;
    if (c.opened) {
      ASSERT_EQ(opened.size(), 1u) << c.url;
      EXPECT_EQ(opened[0], c.url);
    } else {
      EXPECT_TRUE(opened.empty()) << c.url;
    }
  }
}

}  // namespace
