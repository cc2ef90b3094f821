#pragma once
// The application configuration, compiled in: identity, main window, the
// local-file scope and the page access list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavo {

struct WindowConfig {
  std::string label;
  std::string page;   // "index.html"
  std::string title;
  int width = 0;      // inner size
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  bool center = false;
  bool zoomHotkeys = false;
  bool devtools = false;
};

struct SemanticVersion {
  unsigned long major = 0;
  unsigned long minor = 0;
  unsigned long patch = 0;
  std::string preRelease;  // empty when none
  std::string build;       // empty when none
};

// An address of the development server: "http://" host ":" port.
struct DevServerAddress {
  std::string host;
  unsigned port = 0;
};

struct AppContext {
  std::string productName;
  std::string version;
  std::string identifier;
  WindowConfig mainWindow;
  SemanticVersion semver;
  std::string packageName;
  DevServerAddress devServer;  // where a development build loads its pages
};

// The compiled-in identity.
namespace config {
inline constexpr std::string_view kProductTitle = "QAVO verar";
inline constexpr std::string_view kAppVersion = "1.0.6";
inline constexpr std::string_view kAppIdentifier = "com.qavo.ecommerce-toolbox";
inline constexpr std::string_view kPackageName = "qavo-ecommerce-toolbox";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173";
}  // namespace config

// Strict semantic version ("1.0.6", "2.1.0-rc.1+build.5"); nullopt when the
// text is not one.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// "http://host:port" with an optional trailing "/"; nullopt for anything else.
std::optional<DevServerAddress> parse_dev_server_address(std::string_view text);

// Built on the context-creation thread at start-up; throws on a broken build.
AppContext create_app_context();

const WindowConfig& main_window_config();
// Tool windows take the main window's sizes.
WindowConfig tool_window_config(const std::string& label, const std::string& page, const std::string& title);

// Page access list: the four event operations ("plugin:event|emit", ...).
bool page_may_call(std::string_view pluginOperation);
// "Command {name} not allowed by ACL"
std::string acl_refusal(std::string_view pluginOperation);

// Roots of the "asset" local-file scope, already resolved (app-data folder,
// home folder), each with a trailing "/**" meaning everything below.
std::vector<std::string> asset_scope_roots();

}  // namespace qavo
