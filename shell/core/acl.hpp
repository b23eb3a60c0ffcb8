#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace selvary::shell {

// "**" spans any number of folder levels, "*" any run of characters within
// one level (or, with a free separator, any run at all), "?" one character,
// and a backslash makes the character after it plain.
class GlobPattern {
 public:
  // Throws std::invalid_argument when the text is not a valid pattern.
  static GlobPattern compile(std::string text);
  bool matches(const std::string& candidate, bool separator_is_literal = true) const;
  const std::string& text() const { return text_; }
  // The leading folders that hold no wildcard, escapes removed: "/a/b/**" gives
  // "/a/b", "/a/*/c" gives "/a". The last component never counts as a folder.
  std::string fixed_folder() const;

 private:
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The text as a pattern that matches exactly that text.
std::string escape_glob(std::string_view text);

enum class OriginKind { Local, Remote };

struct GrantEntry {
  OriginKind origin_kind = OriginKind::Local;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<int> scope_number;
};

struct CommandScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedGrant {
  std::map<std::string, std::vector<GrantEntry>> allowed_commands;
  std::map<std::string, std::vector<GrantEntry>> denied_commands;
  std::map<int, CommandScope> command_scopes;
  std::map<std::string, CommandScope> service_scopes;
};

// The compiled grant of the window "main".
ResolvedGrant build_resolved_grant();

struct CommandCheckRequest {
  std::string command;  // full name, "plugin:<service>|<command>"
  std::string window_label;
  std::string webview_label;
  OriginKind origin = OriginKind::Local;
};

struct CommandRefusal {
  std::string text;
};

using CommandCheckResult = std::variant<CommandRefusal, std::vector<const GrantEntry*>>;

CommandCheckResult check_command(const ResolvedGrant& grant, const CommandCheckRequest& request);

// The scopes a granted call hands to its service: those of the entries'
// scope numbers, then the service's own scope.
std::vector<const CommandScope*> scopes_for(const ResolvedGrant& grant,
                                            const std::vector<const GrantEntry*>& entries,
                                            const std::string& service);

// Whether some scope allows by `matches` and none denies.
bool scopes_allow(const std::vector<const CommandScope*>& scopes,
                  const std::function<bool(const nlohmann::json&)>& matches);

// Whether one of the scopes' `url` objects matches the address, none denying it.
bool url_in_scope(const std::vector<const CommandScope*>& scopes, const std::string& url);

}  // namespace selvary::shell
