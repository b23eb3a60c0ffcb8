#pragma once

#include <string>
#include <variant>
#include <vector>

#include "acl.hpp"
#include "registry.hpp"
#include "workers.hpp"

namespace selvary::shell {

struct PathRefusal {
  std::string text;
};

// A path inside a scope: the scope's fixed folder, trusted as configured, and
// the components below it, which are opened one by one and never through a link.
struct ScopedPath {
  std::string root;
  std::vector<std::string> below;
};

using CheckedPath = std::variant<ScopedPath, PathRefusal>;

// Checks the text of a path the page sent against the scopes' `path` objects,
// where "$APPDATA" stands for `app_data`. Nothing on disk is consulted.
CheckedPath check_file_path(const std::string& text, const std::vector<const CommandScope*>& scopes,
                            const std::string& app_data);

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
};

// The `options` header; anything unreadable counts as no options.
WriteOptions parse_write_options(const std::string* header);

// Empty on success, else the failure text of the command. `text` is the path
// as the page sent it, for the failure texts.
std::string make_directory(const std::string& text, const ScopedPath& path, bool recursive);
// Only regular files are written. A rewrite goes through a new file renamed
// over the old one, and a failed append is cut back, so a failure keeps the
// old contents.
std::string write_file(const std::string& text, const ScopedPath& path, const Bytes& bytes,
                       const WriteOptions& options);

// "fs": `mkdir` at once, `write_text_file` on the workers with the answer
// handed back to the main thread. `identifier` names the application data folder.
Service make_fs_service(WorkerPool& workers, MainThreadPoster post_to_main, std::string identifier);

}  // namespace selvary::shell
