// The compiled-in configuration: identity, windows, page access list, scope.

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/app_config.hpp"

namespace qavo {
namespace {

// The version is pinned twice, as text and as its parsed parts, so a release that changes "1.0.6"
// has to change the three numbers below as well.
TEST(AppConfig, ContextCarriesTheIdentityAndTheMainWindow) {
  const AppContext context = create_app_context();
  EXPECT_EQ(context.productName, "QAVO verar");
  EXPECT_EQ(context.version, "1.0.6");
  EXPECT_EQ(context.identifier, "com.qavo.ecommerce-toolbox");
  EXPECT_EQ(context.packageName, "qavo-ecommerce-toolbox");
  EXPECT_EQ(context.semver.major, 1u);
  EXPECT_EQ(context.semver.minor, 0u);
  EXPECT_EQ(context.semver.patch, 6u);
  EXPECT_TRUE(context.semver.preRelease.empty());
  EXPECT_TRUE(context.semver.build.empty());

  // A development build loads its pages from the loopback development server.
  EXPECT_EQ(context.devServer.host, "localhost");
  EXPECT_EQ(context.devServer.port, 5173u);

  // A reference is enough here, because the context it points into lives until the end of the
  // test.
  const WindowConfig& w = context.mainWindow;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "QAVO verar");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.minWidth, 1024);
  EXPECT_EQ(w.minHeight, 640);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.zoomHotkeys);
  EXPECT_FALSE(w.devtools);
}

// Label, page and title come from the arguments, and the query in the page text is passed through
// unchanged. The sizes are repeated as plain numbers, so a new main window size must be entered in
// this test and in the one above.
TEST(AppConfig, ToolWindowsTakeTheMainWindowSizes) {
  const WindowConfig w = tool_window_config("tool-roi", "index.html?toolId=roi", "利润计算");
  EXPECT_EQ(w.label, "tool-roi");
  EXPECT_EQ(w.page, "index.html?toolId=roi");
  EXPECT_EQ(w.title, "利润计算");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.minWidth, 1024);
  EXPECT_EQ(w.minHeight, 640);
  EXPECT_FALSE(w.zoomHotkeys);
}

TEST(AppConfig, SemanticVersionParsing) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Exactly three numbers are accepted, without leading zeros. The same zero rule holds for a
  // numeric pre-release part, which refuses "1.0.6-01", and a "-" or "+" with nothing after it is
  // refused too.
  const Case cases[] = {{"1.0.6", true},     {"10.20.30", true},  {"1.0.0-rc.1+build.5", true},
                        {"1.0", false},      {"1.0.6.0", false},  {"01.0.6", false},
                        {"1.0.6-", false},   {"1.0.6-01", false}, {"v1.0.6", false},
                        {"1.0.6+", false},   {"", false},         {"1..6", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.ok) << c.text;
  // The first "-" opens the pre-release part and "+" ends it, so this text splits into "beta.2"
  // and "exp.sha" with neither mark kept.
  auto v = parse_semantic_version("2.3.4-beta.2+exp.sha");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->preRelease, "beta.2");
  EXPECT_EQ(v->build, "exp.sha");
}

TEST(AppConfig, DevelopmentAddressParsing) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The port is required and must lie in 1 to 65535: 0 and 65536 are the values just outside. The
  // host may not be empty or hold a space, and a single closing "/" is accepted.
  const Case cases[] = {{"http://localhost:5173", true}, {"http://127.0.0.1:5173/", true},
                        {"https://localhost:5173", false}, {"http://localhost", false},
                        {"http://localhost:0", false},     {"http://localhost:65536", false},
                        {"http://:5173", false},           {"http://local host:5173", false},
                        {"localhost:5173", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_dev_server_address(c.text).has_value(), c.ok) << c.text;
}

TEST(AppConfig, PageAccessListAdmitsOnlyTheFourEventOperations) {
  for (const char* op : {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"})
    EXPECT_TRUE(page_may_call(op)) << op;
  // The match is exact: "Emit" differs in case and "emit " in one trailing space, and both are
  // refused.
  for (const char* op : {"plugin:window|close", "plugin:window|set_size", "plugin:webview|print",
                         "plugin:event|Emit", "plugin:event|emit ", "plugin:app|version", "plugin:path|resolve"})
    EXPECT_FALSE(page_may_call(op)) << op;
  // The program's own commands are not governed by the list.
  EXPECT_TRUE(page_may_call("close_current_window"));
  EXPECT_EQ(acl_refusal("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(AppConfig, ScopeRootsAreTheAppDataAndHomeFolders) {
  const char* oldHome = std::getenv("HOME");
  // The value is copied before setenv runs, since setenv may invalidate the text getenv returned.
  // Afterwards the old pointer serves just to tell whether HOME was set.
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", "/home/tester", 1);
  // This folder is not the usual default under the home folder, so the first expected root can
  // come out right only if the variable is really read.
  setenv("XDG_DATA_HOME", "/home/tester/.data", 1);
  const auto roots = asset_scope_roots();
  EXPECT_EQ(roots, (std::vector<std::string>{"/home/tester/.data/com.qavo.ecommerce-toolbox/**", "/home/tester/**"}));
  unsetenv("XDG_DATA_HOME");
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace qavo
