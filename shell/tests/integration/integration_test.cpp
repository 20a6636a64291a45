/*
 * Checks the two page scripts built into the shell as text. The desktop script must hold the
 * build's members origin and home URL in its LH and HOME variables with no @ZL_ placeholder left.
 * Both scripts must be one self-calling function, and the opener script must send link clicks to
 * the open-URL plugin command.
 */
#include <gtest/gtest.h>

#include <string>

#include "integration/desktop_integration.hpp"

using zl::integration::DESKTOP_INTEGRATION_SCRIPT;
using zl::integration::OPENER_PAGE_SCRIPT;

TEST(PageScripts, CarryTheBuildSettings) {
  const std::string lh = std::string("var LH = '") + ZL_MEMBERS_ORIGIN + "';";
  EXPECT_NE(DESKTOP_INTEGRATION_SCRIPT.find(lh), std::string_view::npos);
  EXPECT_NE(DESKTOP_INTEGRATION_SCRIPT.find(std::string("var HOME = '") + ZL_MAKER_HOME_URL + "';"),
            std::string_view::npos);
  EXPECT_EQ(DESKTOP_INTEGRATION_SCRIPT.find("@ZL_"), std::string_view::npos);
  // The script must open with the early return on window.__zandorWin, exactly as written here.
  EXPECT_EQ(DESKTOP_INTEGRATION_SCRIPT.substr(0, 52), "(function () {\n  if (window.__zandorWin) return;\n  w");
  EXPECT_EQ(DESKTOP_INTEGRATION_SCRIPT.substr(DESKTOP_INTEGRATION_SCRIPT.size() - 6), "})();\n");
}

TEST(PageScripts, OpenerScriptUsesTheOpenUrlCommand) {
  EXPECT_NE(OPENER_PAGE_SCRIPT.find("window.__zlInvoke('plugin:opener|open_external_url', { url: a.href })"),
            std::string_view::npos);
  EXPECT_NE(OPENER_PAGE_SCRIPT.find("window.addEventListener('click'"), std::string_view::npos);
  EXPECT_EQ(OPENER_PAGE_SCRIPT.substr(OPENER_PAGE_SCRIPT.size() - 6), "})();\n");
}
