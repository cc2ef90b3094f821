/*
 * Turns the compiled-in constants into the context the application starts with, and answers what a
 * page may call and which local folders it may read. create_app_context passes the version and
 * development address through the two strict parsers and throws when either is malformed, so a bad
 * constant stops start-up. The parsers report bad text as nullopt and check the digits before
 * converting, so std::stoul never meets text it would reject. Tool windows are copies of the one
 * main window configuration, which is built on first use and not changed afterwards.
 */
#include "config/app_config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

#include "files/folders.hpp"

namespace qavo {
namespace {

// Names are compared whole, so an operation missing here is refused even if it starts like a
// listed one.
constexpr std::array<std::string_view, 4> kPageOperations = {
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"};

// False for an empty text, and signs and blanks are refused too, which lets callers pass the text
// to std::stoul once they have limited its length.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view s, bool numericNoLeadingZero) {
  if (s.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // Applies to purely numeric parts only: with the flag set, "rc.01" is refused while "rc.0" and
    // "rc.01a" pass.
    if (numericNoLeadingZero && is_digits(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot, start equals the length of the text; the next part is then empty and
    // the text is refused.
    start = dot + 1;
  }
}

std::optional<unsigned long> parse_core_number(std::string_view s) {
  // At most 18 digits keeps the value below 10^18, which fits a 64-bit unsigned long, so the
  // conversion cannot overflow.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
  return std::stoul(std::string(s));
}

std::string home_folder() {
  // HOME counts only when it is an absolute path; an unset, empty or relative value falls through
  // to the user's entry in the password database.
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  // The build part is cut off first because it may contain dashes itself: in "1.0.6+a-b" the dash
  // must not start a pre-release. "2.1.0-rc.1+build.5" first yields "build.5", then "rc.1", and
  // leaves "2.1.0".
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    v.preRelease = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.preRelease, true)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  const size_t d1 = rest.find('.');
  const size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos || rest.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  auto major = parse_core_number(rest.substr(0, d1));
  auto minor = parse_core_number(rest.substr(d1 + 1, d2 - d1 - 1));
  auto patch = parse_core_number(rest.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::optional<DevServerAddress> parse_dev_server_address(std::string_view text) {
  constexpr std::string_view kScheme = "http://";
  if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Splits at the last colon; "localhost:5173" gives the host "localhost" and the port "5173". The
  // host check refuses colons, so an IPv6 address does not pass, and a path after the port fails
  // the digit check.
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view host = rest.substr(0, colon);
  const std::string_view port = rest.substr(colon + 1);
  for (char c : host) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  // Five digits allow at most 99999, so the conversion is certain to fit and the range test below
  // has the final say.
  if (!is_digits(port) || port.size() > 5) return std::nullopt;
  const unsigned long number = std::stoul(std::string(port));
  if (number == 0 || number > 65535) return std::nullopt;
  return DevServerAddress{std::string(host), static_cast<unsigned>(number)};
}

const WindowConfig& main_window_config() {
  // Built once, on the first call, even when several threads ask at the same time. The returned
  // reference stays valid until the program ends.
  static const WindowConfig config = [] {
    WindowConfig w;
    w.label = std::string(config::kMainWindowLabel);
    w.page = "index.html";
    w.title = std::string(config::kProductTitle);
    w.width = 1280;
    w.height = 820;
    w.minWidth = 1024;
    w.minHeight = 640;
    w.center = false;
    w.zoomHotkeys = false;
    w.devtools = false;
    return w;
  }();
  return config;
}

WindowConfig tool_window_config(const std::string& label, const std::string& page, const std::string& title) {
  // Takes a copy, so the label, page and title set here do not reach the main window's
  // configuration.
  WindowConfig w = main_window_config();
  w.label = label;
  w.page = page;
  w.title = title;
  return w;
}

AppContext create_app_context() {
  AppContext context;
  context.productName = std::string(config::kProductTitle);
  context.version = std::string(config::kAppVersion);
  context.identifier = std::string(config::kAppIdentifier);
  context.packageName = std::string(config::kPackageName);
  context.mainWindow = main_window_config();
  auto semver = parse_semantic_version(config::kAppVersion);
  if (!semver) throw std::runtime_error("the configured version is not a semantic version");
  context.semver = *semver;
  auto devServer = parse_dev_server_address(config::kDevServerUrl);
  if (!devServer) throw std::runtime_error("the configured development address is not an address");
  context.devServer = *devServer;
  return context;
}

bool page_may_call(std::string_view pluginOperation) {
  // The program's own commands are not governed by the list.
  if (pluginOperation.substr(0, 7) != "plugin:") return true;
  // Only names with the "plugin:" prefix get this far: "plugin:event|listen" passes, any other
  // plugin operation is refused.
  for (auto op : kPageOperations)
    if (op == pluginOperation) return true;
  return false;
}

std::string acl_refusal(std::string_view pluginOperation) {
  return "Command " + std::string(pluginOperation) + " not allowed by ACL";
}

// The home folder is always in the list; the app-data folder is left out when it cannot be
// resolved, so the result has one or two entries.
std::vector<std::string> asset_scope_roots() {
  std::vector<std::string> roots;
  // $APPDATA and $APPLOCALDATA resolve to the one app-data folder here.
  if (auto appData = files::resolve_app_data_dir()) roots.push_back(appData.value() + "/**");
  roots.push_back(home_folder() + "/**");
  return roots;
}

}  // namespace qavo
