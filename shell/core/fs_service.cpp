/*
 * Creates folders and writes files for page commands, inside the folders that the command scopes
 * allow. A path passes two stages: check_file_path works on text alone and yields a fixed root
 * plus the names below it, then open_folder walks those names by descriptor, so a link placed
 * below the root is refused when it is met. make_directory and write_file take that checked form
 * and return an empty string or a failure text. The mkdir handler answers before it returns, while
 * write_text_file checks the path on the calling thread, writes in a worker job and posts its
 * answer back.
 */
#include "fs_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <utility>

#include "paths.hpp"
#include "text.hpp"

namespace selvary::shell {

namespace fs = std::filesystem;

namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// Tells "file:/a" (colon at 4) from "C:/a" (colon at 1) and from "my file:1", whose blank cannot
// be part of a scheme; both of these stay plain paths. The caller rules out npos first.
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
    // For "//localhost/a" the slash is at 11, the host is the 9 characters from 2 on, and "/a"
    // remains. For "///a" the slash is at 2, so the host is empty and counts as local.
    std::size_t slash = rest.find('/', 2);
    std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!host.empty() && lower(host) != "localhost") return PathRefusal{"invalid file URL: " + text};
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  // Cut before decoding, so an encoded "%3F" or "%23" stays part of the file name instead of
  // ending it.
  if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);
  if (rest.empty() || rest.front() != '/') return PathRefusal{"invalid file URL: " + text};
  return percent_decode(rest);
}

bool has_parent_component(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Whole components are compared, so "a..b" and "..." pass while "a/.." is caught in its last
    // component.
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

std::string normal_form(const std::string& path) {
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// The pattern of a `path` object, "$APPDATA" standing for the folder with its
// characters taken as they are; nothing for another object or a pattern that
// does not compile.
std::optional<GlobPattern> path_pattern(const nlohmann::json& object, const std::string& app_data) {
  if (!object.is_object() || !object.contains("path") || !object["path"].is_string()) return std::nullopt;
  std::string pattern = object["path"].get<std::string>();
  if (pattern.starts_with("$APPDATA")) {
    // An app data folder that is not absolute could not anchor the pattern, so the object then
    // allows nothing.
    if (!app_data.starts_with('/')) return std::nullopt;
    // Escaping keeps a "[" or "*" in the folder's own name from acting as a wildcard. 8 is the
    // length of "$APPDATA"; the rest of the pattern keeps its wildcards.
    pattern = escape_glob(normal_form(app_data)) + pattern.substr(8);
  }
  try {
    return GlobPattern::compile(pattern);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // After the swap `other` holds the old descriptor and closes it when destroyed.
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Zero, or the error of closing.
  int close() {
    // The member becomes -1 before the call, so the destructor cannot close the same number again,
    // which by then may belong to another file.
    int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// O_NOFOLLOW guards just the last component of a path, which is why open_folder passes one name at
// a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The folder `names` lead to below `root`, each opened relative to the one
// before without following a link, so a folder swapped for a link on the way
// is refused; with `create`, missing folders (the root too) are made.
Fd open_folder(const std::string& root, std::span<const std::string> names, bool create, int& error) {
  // No O_NOFOLLOW here: links in the configured root are followed, and refusing them starts with
  // the first name below it.
  Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!folder && errno == ENOENT && create) {
    std::error_code ec;
    // `ec` is not read, because after a failed creation the second open fails as well and its
    // errno is reported.
    fs::create_directories(root, ec);
    folder = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  }
  if (!folder) {
    error = errno;
    return folder;
  }
  for (const auto& name : names) {
    Fd next(::openat(folder.get(), name.c_str(), kFolderFlags));
    // A folder that already exists opens at once, so creating it again is no error. If mkdirat
    // fails, `next` stays empty and the errno of mkdirat is reported.
    if (!next && errno == ENOENT && create && ::mkdirat(folder.get(), name.c_str(), 0777) == 0)
      next = Fd(::openat(folder.get(), name.c_str(), kFolderFlags));
    if (!next) {
      error = errno;
      return next;
    }
    folder = std::move(next);
  }
  return folder;
}

int write_all(int fd, const Bytes& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at
    // offset 4 with 6 left. An interrupted call is repeated.
    if (n < 0 && errno != EINTR) return errno;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  return 0;
}

// A new file with a name of its own in the folder, for a rewrite to fill.
Fd create_temporary(int folder, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    name = std::string(".selvary-") + suffix + ".tmp";
    Fd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // O_EXCL turns a name clash into EEXIST, the one error worth another random name; other errors
    // return at once, with errno left for the caller.
    if (file || errno != EEXIST) return file;
  }
  return Fd();
}

}  // namespace

CheckedPath check_file_path(const std::string& text, const std::vector<const CommandScope*>& scopes,
                            const std::string& app_data) {
  auto from_text = path_from_text(text);
  if (auto* refusal = std::get_if<PathRefusal>(&from_text)) return *refusal;
  const std::string& path = std::get<std::string>(from_text);
  if (path.find('\0') != std::string::npos) return PathRefusal{"path contains a NUL character"};
  // This must look at the path before normal_form, which would fold "/a/x/../b" into "/a/b" and
  // hide the "..".
  if (has_parent_component(path))
    return PathRefusal{"cannot traverse directory, rewrite the path without the use of `../`"};

  PathRefusal forbidden{"forbidden path: " + path};
  std::string candidate = normal_form(path);
  if (!candidate.starts_with('/')) return forbidden;
  std::optional<std::string> root;
  bool allowed = scopes_allow(scopes, [&](const nlohmann::json& object) {
    auto pattern = path_pattern(object, app_data);
    if (!pattern || !pattern->matches(candidate)) return false;
    // The first pattern that matches supplies the root, even if later ones match too.
    if (!root) root = pattern->fixed_folder();
    return true;
  });
  if (!allowed || !root || !root->starts_with('/')) return forbidden;
  std::string_view rest(candidate);
  if (*root != "/") {
    // The root must end at a component border: with root "/data/app", "/data/application" has "l"
    // at index 9 instead of "/" and is refused.
    if (!rest.starts_with(*root) || (rest.size() > root->size() && rest[root->size()] != '/')) return forbidden;
    rest.remove_prefix(root->size());
  }
  ScopedPath scoped{*root, {}};
  // With root "/data/app", "/data/app/saves/a.json" leaves "/saves/a.json" and gives "saves" and
  // "a.json". If nothing is left, `below` stays empty and the path is the root itself.
  while (!rest.empty()) {
    rest.remove_prefix(1);
    std::size_t end = std::min(rest.find('/'), rest.size());
    scoped.below.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return scoped;
}

WriteOptions parse_write_options(const std::string* header) {
  WriteOptions options;
  if (!header) return options;
  for (unsigned char c : *header)
    if ((c < 0x20 || c > 0x7E) && c != '\t') return options;
  auto value = nlohmann::json::parse(*header, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return options;
  // Fields are gathered apart from `options`, which keeps the defaults, so one bad field drops
  // those read before it: {"append":true,"create":1} gives append false and create true. An absent
  // or null field keeps its default.
  WriteOptions read;
  for (auto [field, target] : {std::pair{"append", &read.append}, std::pair{"create", &read.create},
                               std::pair{"createNew", &read.create_new}}) {
    if (!value.contains(field) || value[field].is_null()) continue;
    if (!value[field].is_boolean()) return options;
    *target = value[field].get<bool>();
  }
  return read;
}

// With `recursive`, an existing folder counts as success and missing parents are made. Without it
// the parent must exist, and an existing folder fails with EEXIST.
std::string make_directory(const std::string& text, const ScopedPath& path, bool recursive) {
  int error = 0;
  std::span<const std::string> below(path.below);
  if (recursive) {
    open_folder(path.root, below, true, error);
  } else if (below.empty()) {
    if (::mkdir(path.root.c_str(), 0777) != 0) error = errno;
  } else if (Fd parent = open_folder(path.root, below.first(below.size() - 1), false, error)) {
    if (::mkdirat(parent.get(), below.back().c_str(), 0777) != 0) error = errno;
  }
  if (error == 0) return {};
  return "failed to create directory at path: " + text + " with error: " + os_error(error);
}

// Without `append` and `create_new` the file is replaced by renaming; with either of them it is
// opened and written in place. Both ways need the parent folder to exist.
std::string write_file(const std::string& text, const ScopedPath& path, const Bytes& bytes,
                       const WriteOptions& options) {
  auto open_failed = [&](int error) {
    return "failed to open file at path: " + text + " with error: " + os_error(error);
  };
  auto write_failed = [&](int error) {
    return "failed to write bytes to file at path: " + text + " with error: " + os_error(error);
  };
  const std::string not_regular = "failed to open file at path: " + text + " with error: not a regular file";
  // The path is the scope's root itself, so there is no last name to open below a folder.
  if (path.below.empty()) return open_failed(EISDIR);
  int error = 0;
  std::span<const std::string> below(path.below);
  Fd folder = open_folder(path.root, below.first(below.size() - 1), false, error);
  if (!folder) return open_failed(error);
  const char* name = below.back().c_str();

  if (!options.append && !options.create_new) {
    // A rewrite fills a new file and renames it over the old one, so the old
    // contents stay until the new ones are complete on disk.
    struct stat old{};
    bool exists = ::fstatat(folder.get(), name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    // A missing file is acceptable only when `create` is set; another stat error ends the call in
    // either case.
    if (!exists && (errno != ENOENT || !options.create)) return open_failed(errno);
    // Renaming would replace the link itself, so a link is refused with ELOOP, the error
    // O_NOFOLLOW gives in the other branch.
    if (exists && S_ISLNK(old.st_mode)) return open_failed(ELOOP);
    if (exists && !S_ISREG(old.st_mode)) return not_regular;
    std::string temporary;
    Fd file = create_temporary(folder.get(), temporary);
    if (!file) return open_failed(errno);
    // The new file starts with 0666 less the umask, so the old permission bits are copied: a 0600
    // file stays 0600 instead of becoming 0644 under umask 022.
    error = exists && ::fchmod(file.get(), old.st_mode & 07777) != 0 ? errno : 0;
    if (error == 0) error = write_all(file.get(), bytes);
    // The data must reach the disk before the rename; otherwise a power cut could leave the name
    // on an incomplete file.
    if (error == 0 && ::fsync(file.get()) != 0) error = errno;
    int closed = file.close();
    if (error == 0) error = closed;
    // Both names are in the same folder, hence on one file system, where the rename swaps the file
    // in a single step.
    if (error == 0 && ::renameat(folder.get(), temporary.c_str(), folder.get(), name) != 0) error = errno;
    if (error == 0) return {};
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return write_failed(error);
  }

  // Never through a link, and never waiting on a pipe or a device.
  int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // `create_new` wins over `create`: it makes the file even when `create` is false, and fails with
  // EEXIST if the name is taken.
  if (options.create_new) flags |= O_CREAT | O_EXCL;
  else if (options.create) flags |= O_CREAT;
  if (options.append) flags |= O_APPEND;
  Fd file(::openat(folder.get(), name, flags, 0666));
  if (!file) return open_failed(errno);
  struct stat before{};
  // Asking the open descriptor checks the very file that will be written, whatever happens to its
  // name meanwhile. The size is kept as the mark to cut back to.
  if (::fstat(file.get(), &before) != 0) return open_failed(errno);
  if (!S_ISREG(before.st_mode)) return not_regular;
  error = write_all(file.get(), bytes);
  // A failed append leaves no part line for later lines to follow.
  if (error != 0 && !options.create_new) (void)::ftruncate(file.get(), before.st_size);
  int closed = file.close();
  if (error == 0) error = closed;
  if (error == 0) return {};
  // O_EXCL proved that this call made the file, so removing it after a failure loses no earlier
  // contents.
  if (options.create_new) ::unlinkat(folder.get(), name, 0);
  return write_failed(error);
}

namespace {

void handle_mkdir(ServiceCall& call, const std::string& app_data) {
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
    // A value other than a true boolean, such as 1 or "true", counts as not recursive instead of
    // failing the command.
    recursive = options.contains("recursive") && options["recursive"].is_boolean() &&
                options["recursive"].get<bool>();
  }
  auto checked = check_file_path(text, call.scopes, app_data);
  if (auto* refusal = std::get_if<PathRefusal>(&checked)) {
    inv.respond(Answer::failure(refusal->text));
    return;
  }
  std::string failure = make_directory(text, std::get<ScopedPath>(checked), recursive);
  inv.respond(failure.empty() ? Answer::success(nullptr) : Answer::failure(failure));
}

}  // namespace

// The commands hold `workers` by reference, so the pool must outlive the service. The application
// data folder is resolved anew on each call.
Service make_fs_service(WorkerPool& workers, MainThreadPoster post_to_main, std::string identifier) {
  Service service;
  service.name = "fs";
  auto app_data = [identifier] {
    return resolve_base_directory(static_cast<int>(BaseDirectory::AppData), identifier).value_or("");
  };
  service.commands["mkdir"] = [app_data](ServiceCall& call) { handle_mkdir(call, app_data()); };
  service.commands["write_text_file"] = [&workers, post_to_main, app_data](ServiceCall& call) {
    auto& inv = call.invocation;
    Bytes bytes;
    if (auto* raw = std::get_if<Bytes>(&inv.payload)) {
      bytes = *raw;
    } else {
      const auto& json = std::get<nlohmann::json>(inv.payload);
      bool ok = json.is_array();
      for (const auto& v : json) {
        // Once an element fails, `ok` stays false and nothing more is stored: [72,105] gives two
        // bytes, [72,256] is refused as a whole.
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
    auto checked = check_file_path(text, call.scopes, app_data());
    if (auto* refusal = std::get_if<PathRefusal>(&checked)) {
      inv.respond(Answer::failure(refusal->text));
      return;
    }
    WriteOptions options = parse_write_options(find_header(inv.headers, "options"));
    // The job owns copies of what it needs, since `call` is only borrowed for this handler. The
    // responder changes its shared state without a lock, so it is called in the posted job and not
    // on the worker.
    workers.run([text, resolved = std::get<ScopedPath>(std::move(checked)), bytes = std::move(bytes), options,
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
