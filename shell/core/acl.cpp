/*
 * Decides whether a window may run a command and which targets that command may touch.
 * build_resolved_grant makes the table of grants; check_command picks the entries that fit a
 * request, scopes_for turns them into scopes, and scopes_allow judges a target against those.
 * GlobPattern does the matching for window labels and URLs alike. Whatever is not granted is
 * refused: an unknown command, a request that fits no entry, or a target that no scope allows.
 */
#include "acl.hpp"

#include <stdexcept>

namespace selvary::shell {

namespace {

bool glob_match(std::string_view p, std::string_view s, bool literal_sep) {
  while (!p.empty()) {
    if (p.starts_with("**")) {
      std::string_view rest = p.substr(2);
      // "a/**/b" also matches "a/b", and "a/**" matches "a" itself.
      if (rest.starts_with('/') && glob_match(rest.substr(1), s, literal_sep)) return true;
      // Includes i == s.size(), so ** can cover nothing as well as everything.
      for (std::size_t i = 0; i <= s.size(); ++i)
        if (glob_match(rest, s.substr(i), literal_sep)) return true;
      return false;
    }
    if (p.front() == '*') {
      for (std::size_t i = 0; i <= s.size(); ++i) {
        if (glob_match(p.substr(1), s.substr(i), literal_sep)) return true;
        if (i < s.size() && literal_sep && s[i] == '/') return false;
      }
      return false;
    }
    if (s.empty()) return false;
    if (p.front() == '?') {
      if (literal_sep && s.front() == '/') return false;
    } else {
      // A backslash makes the next character literal, which is how an escaped * or ? gets here. A
      // lone backslash at the end stands for itself.
      if (p.front() == '\\' && p.size() > 1) p.remove_prefix(1);
      if (p.front() != s.front()) return false;
    }
    p.remove_prefix(1);
    s.remove_prefix(1);
  }
  return s.empty();
}

// Without a scope number the entry brings no command scope of its own. No webview pattern is set,
// and check_command reads that as any webview.
GrantEntry main_window_entry(std::optional<int> scope = std::nullopt) {
  GrantEntry entry;
  entry.window_patterns.push_back(GlobPattern::compile("main"));
  entry.scope_number = scope;
  return entry;
}

// The page writes only its own files: the application data folder and below.
CommandScope app_data_scope() { return CommandScope{{nlohmann::json{{"path", "$APPDATA/**"}}}, {}}; }

bool is_wildcard(char c) { return c == '*' || c == '?'; }

}  // namespace

GlobPattern GlobPattern::compile(std::string text) {
  std::size_t stars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Skips the escaped character, so it does not count towards a run: a backslash before three
      // stars is one literal star and a valid **.
      ++i;
      stars = 0;
    } else if (text[i] == '*' && ++stars == 3) {
      throw std::invalid_argument("invalid pattern `" + text + "`: wildcards are either regular `*` or recursive `**`");
    } else if (text[i] != '*') {
      stars = 0;
    }
  }
  return GlobPattern(std::move(text));
}

bool GlobPattern::matches(const std::string& candidate, bool separator_is_literal) const {
  // "dir/**" matches the folder itself too.
  if (text_.ends_with("/**") &&
      glob_match(std::string_view(text_).substr(0, text_.size() - 3), candidate, separator_is_literal))
    return true;
  return glob_match(text_, candidate, separator_is_literal);
}

std::string GlobPattern::fixed_folder() const {
  std::string folder, component;
  bool wild = false;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    char c = text_[i];
    if (c == '/') {
      if (wild) break;
      folder += component + "/";
      component.clear();
      continue;
    }
    // An escaped wildcard is an ordinary character of the name and does not end the fixed part.
    if (c == '\\' && i + 1 < text_.size()) c = text_[++i];
    else wild = wild || is_wildcard(c);
    component += c;
  }
  // Drops the closing slash but leaves the root "/" whole.
  if (folder.size() > 1) folder.pop_back();
  return folder;
}

// Makes text match only itself as a pattern: "a*b" becomes "a\*b". These three characters are the
// only ones glob_match treats specially.
std::string escape_glob(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (is_wildcard(c) || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

ResolvedGrant build_resolved_grant() {
  ResolvedGrant grant;
  // The built-in services' default sets: the commands this shell implements.
  for (const char* name : {
           "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
           "plugin:path|resolve_directory",
           "plugin:window|title", "plugin:window|inner_size", "plugin:window|outer_size",
           "plugin:window|scale_factor", "plugin:window|is_maximized", "plugin:window|is_resizable",
           "plugin:opener|open_url",
           "plugin:credentials|read", "plugin:credentials|write", "plugin:credentials|delete",
       })
    grant.allowed_commands[name].push_back(main_window_entry());
  // The numbers link an entry to command_scopes below. scopes_for skips a number that has no scope
  // there, which leaves the command with less allowed and not more.
  grant.allowed_commands["plugin:fs|mkdir"].push_back(main_window_entry(1));
  grant.allowed_commands["plugin:fs|write_text_file"].push_back(main_window_entry(2));
  for (const char* name : {"plugin:fs|open", "plugin:fs|write", "plugin:fs|write_file"})
    grant.allowed_commands[name].push_back(main_window_entry(3));

  for (int n : {1, 2, 3}) grant.command_scopes[n] = app_data_scope();
  grant.service_scopes["opener"] = CommandScope{
      {nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}},
       nlohmann::json{{"url", "http://*"}}, nlohmann::json{{"url", "https://*"}}},
      {}};
  return grant;
}

// Keeps every fitting entry and not just the first, since each may bring its own scope. The result
// points into the grant, which must outlive it.
CommandCheckResult check_command(const ResolvedGrant& grant, const CommandCheckRequest& request) {
  std::vector<const GrantEntry*> kept;
  if (auto it = grant.allowed_commands.find(request.command); it != grant.allowed_commands.end()) {
    for (const auto& entry : it->second) {
      if (entry.origin_kind != request.origin) continue;
      bool window_ok = false;
      for (const auto& pattern : entry.window_patterns)
        window_ok = window_ok || pattern.matches(request.window_label);
      // An empty webview list accepts any webview, but an empty window list accepts no window.
      bool webview_ok = entry.webview_patterns.empty();
      for (const auto& pattern : entry.webview_patterns)
        webview_ok = webview_ok || pattern.matches(request.webview_label);
      if (window_ok && webview_ok) kept.push_back(&entry);
    }
  }
  if (kept.empty()) return CommandRefusal{"Command " + request.command + " not allowed by ACL"};
  return kept;
}

// Joins the scopes of the kept entries with the one shared by the whole service. The pointers stay
// valid only while the grant is alive and unchanged.
std::vector<const CommandScope*> scopes_for(const ResolvedGrant& grant,
                                            const std::vector<const GrantEntry*>& entries,
                                            const std::string& service) {
  std::vector<const CommandScope*> scopes;
  for (const auto* entry : entries)
    if (entry->scope_number)
      if (auto it = grant.command_scopes.find(*entry->scope_number); it != grant.command_scopes.end())
        scopes.push_back(&it->second);
  if (auto it = grant.service_scopes.find(service); it != grant.service_scopes.end())
    scopes.push_back(&it->second);
  return scopes;
}

// A deny in any scope beats an allow in any other, whatever their order. With no scopes at all the
// answer is false.
bool scopes_allow(const std::vector<const CommandScope*>& scopes,
                  const std::function<bool(const nlohmann::json&)>& matches) {
  bool allowed = false;
  for (const auto* scope : scopes) {
    for (const auto& d : scope->deny)
      if (matches(d)) return false;
    // A hit is only remembered; returning here would skip the deny lists of later scopes.
    for (const auto& a : scope->allow) allowed = allowed || matches(a);
  }
  return allowed;
}

bool url_in_scope(const std::vector<const CommandScope*>& scopes, const std::string& url) {
  return scopes_allow(scopes, [&](const nlohmann::json& object) {
    return object.is_object() && object.contains("url") && object["url"].is_string() &&
           GlobPattern::compile(object["url"].get<std::string>()).matches(url, false);
  });
}

}  // namespace selvary::shell
