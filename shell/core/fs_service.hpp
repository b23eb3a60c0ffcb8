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

// A path the page sent, checked: the folder part that exists is resolved with
// links followed, and the result must lie inside the allowed scopes.
using CheckedPath = std::variant<std::string, PathRefusal>;

// `home` is the folder "$HOME" stands for in the scopes.
CheckedPath check_file_path(const std::string& text, const std::vector<const CommandScope*>& scopes,
                            const std::string& home);

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
};

// The `options` header; anything unreadable counts as no options.
WriteOptions parse_write_options(const std::string* header);

// Empty on success, else the failure text of the command.
std::string make_directory(const std::string& text, const std::string& resolved, bool recursive);
std::string write_file(const std::string& text, const std::string& resolved, const Bytes& bytes,
                       const WriteOptions& options);

// "fs": `mkdir` at once, `write_text_file` on the workers with the answer
// handed back to the main thread.
Service make_fs_service(WorkerPool& workers, MainThreadPoster post_to_main);

}  // namespace selvary::shell
