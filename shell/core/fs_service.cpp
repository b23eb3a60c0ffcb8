#include "fs_service.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "paths.hpp"
#include "text.hpp"

namespace selvary::shell {

namespace fs = std::filesystem;

namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

bool is_url_scheme(const std::string& text, std::size_t colon) {
  if (colon < 2) return false;  // none, or a drive letter
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The path a text stands for, or a refusal for a URL that is not a local file.
std::variant<std::string, PathRefusal> path_from_text(const std::string& text) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || !is_url_scheme(text, colon)) return text;
  if (lower(text.substr(0, colon)) != "file") return PathRefusal{"invalid file URL: " + text};
  std::string rest = text.substr(colon + 1);
  if (rest.starts_with("//")) {
    std::size_t slash = rest.find('/', 2);
    std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!host.empty() && lower(host) != "localhost") return PathRefusal{"invalid file URL: " + text};
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);
  if (rest.empty() || rest.front() != '/') return PathRefusal{"invalid file URL: " + text};
  return percent_decode(rest);
}

bool has_parent_component(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// Resolves the longest existing prefix with links followed and keeps the rest
// as written; nothing when that prefix cannot be resolved (a dangling link).
std::optional<fs::path> resolve_existing_part(const fs::path& absolute) {
  fs::path existing = absolute;
  std::vector<fs::path> missing;
  struct stat st{};
  while (::lstat(existing.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (!existing.has_relative_path()) return std::nullopt;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  char* real = ::realpath(existing.c_str(), nullptr);
  if (!real) return std::nullopt;
  fs::path resolved = real;
  std::free(real);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return resolved;
}

bool scope_allows(const std::vector<const CommandScope*>& scopes, const std::string& path,
                  const std::string& home) {
  return scopes_allow(scopes, [&](const nlohmann::json& object) {
    if (!object.is_object() || !object.contains("path") || !object["path"].is_string()) return false;
    std::string pattern = object["path"].get<std::string>();
    if (pattern.starts_with("$HOME")) pattern = home + pattern.substr(5);
    return GlobPattern::compile(pattern).matches(path);
  });
}

}  // namespace

CheckedPath check_file_path(const std::string& text, const std::vector<const CommandScope*>& scopes,
                            const std::string& home) {
  auto from_text = path_from_text(text);
  if (auto* refusal = std::get_if<PathRefusal>(&from_text)) return *refusal;
  const std::string& path = std::get<std::string>(from_text);
  if (has_parent_component(path))
    return PathRefusal{"cannot traverse directory, rewrite the path without the use of `../`"};

  PathRefusal forbidden{"forbidden path: " + path};
  fs::path lexical = fs::path(path).lexically_normal();
  if (!lexical.is_absolute()) return forbidden;
  auto resolved = resolve_existing_part(lexical);
  char* real_home = ::realpath(home.c_str(), nullptr);
  if (!resolved || !real_home) {
    std::free(real_home);
    return forbidden;
  }
  std::string canonical_home = real_home;
  std::free(real_home);
  std::string candidate = resolved->string();
  while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
  if (!scope_allows(scopes, candidate, canonical_home)) return forbidden;
  return candidate;
}

WriteOptions parse_write_options(const std::string* header) {
  WriteOptions options;
  if (!header) return options;
  for (unsigned char c : *header)
    if ((c < 0x20 || c > 0x7E) && c != '\t') return options;
  auto value = nlohmann::json::parse(*header, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return options;
  WriteOptions read;
  for (auto [field, target] : {std::pair{"append", &read.append}, std::pair{"create", &read.create},
                               std::pair{"createNew", &read.create_new}}) {
    if (!value.contains(field) || value[field].is_null()) continue;
    if (!value[field].is_boolean()) return options;
    *target = value[field].get<bool>();
  }
  return read;
}

std::string make_directory(const std::string& text, const std::string& resolved, bool recursive) {
  int error = 0;
  if (recursive) {
    std::error_code ec;
    fs::create_directories(resolved, ec);
    if (ec) error = ec.value();
    else if (!fs::is_directory(resolved)) error = EEXIST;
  } else if (::mkdir(resolved.c_str(), 0777) != 0) {
    error = errno;
  }
  if (error == 0) return {};
  return "failed to create directory at path: " + text + " with error: " + os_error(error);
}

std::string write_file(const std::string& text, const std::string& resolved, const Bytes& bytes,
                       const WriteOptions& options) {
  // The checked path has no links left; one appearing now is refused.
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
  if (options.create_new) flags |= O_CREAT | O_EXCL;
  else if (options.create) flags |= O_CREAT;
  flags |= options.append ? O_APPEND : O_TRUNC;
  int fd = ::open(resolved.c_str(), flags, 0666);
  if (fd < 0) return "failed to open file at path: " + text + " with error: " + os_error(errno);
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return {};
  return "failed to write bytes to file at path: " + text + " with error: " + os_error(error);
}

namespace {

void handle_mkdir(ServiceCall& call) {
  auto& inv = call.invocation;
  const auto* args = std::get_if<nlohmann::json>(&inv.payload);
  if (!args || !args->is_object() || !args->contains("path") || !(*args)["path"].is_string()) {
    inv.respond(Answer::failure("invalid args `path` for command `mkdir`: command mkdir missing required key path"));
    return;
  }
  std::string text = (*args)["path"].get<std::string>();
  bool recursive = false;
  if (args->contains("options") && (*args)["options"].is_object()) {
    const auto& options = (*args)["options"];
    recursive = options.contains("recursive") && options["recursive"].is_boolean() &&
                options["recursive"].get<bool>();
  }
  auto checked = check_file_path(text, call.scopes, home_directory());
  if (auto* refusal = std::get_if<PathRefusal>(&checked)) {
    inv.respond(Answer::failure(refusal->text));
    return;
  }
  std::string failure = make_directory(text, std::get<std::string>(checked), recursive);
  inv.respond(failure.empty() ? Answer::success(nullptr) : Answer::failure(failure));
}

}  // namespace

Service make_fs_service(WorkerPool& workers, MainThreadPoster post_to_main) {
  Service service;
  service.name = "fs";
  service.commands["mkdir"] = handle_mkdir;
  service.commands["write_text_file"] = [&workers, post_to_main](ServiceCall& call) {
    auto& inv = call.invocation;
    Bytes bytes;
    if (auto* raw = std::get_if<Bytes>(&inv.payload)) {
      bytes = *raw;
    } else {
      const auto& json = std::get<nlohmann::json>(inv.payload);
      bool ok = json.is_array();
      for (const auto& v : json) {
        ok = ok && v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255;
        if (ok) bytes.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
      }
      if (!ok) {
        inv.respond(Answer::failure("unexpected invoke body"));
        return;
      }
    }
    const std::string* encoded_path = find_header(inv.headers, "path");
    if (!encoded_path) {
      inv.respond(Answer::failure("missing file path"));
      return;
    }
    std::string text = percent_decode(*encoded_path);
    if (!is_valid_utf8(text)) {
      inv.respond(Answer::failure("path is not a valid UTF-8"));
      return;
    }
    auto checked = check_file_path(text, call.scopes, home_directory());
    if (auto* refusal = std::get_if<PathRefusal>(&checked)) {
      inv.respond(Answer::failure(refusal->text));
      return;
    }
    WriteOptions options = parse_write_options(find_header(inv.headers, "options"));
    workers.run([text, resolved = std::get<std::string>(checked), bytes = std::move(bytes), options,
                 respond = inv.respond, post_to_main] {
      std::string failure = write_file(text, resolved, bytes, options);
      post_to_main([respond, failure] {
        respond(failure.empty() ? Answer::success(nullptr) : Answer::failure(failure));
      });
    });
  };
  return service;
}

}  // namespace selvary::shell
