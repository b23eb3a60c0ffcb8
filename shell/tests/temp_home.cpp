/*
 * Points HOME at a new directory for the object's lifetime, then restores the saved value and
 * deletes the whole tree.
 */
#include "temp_home.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace selvary::shell::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "selvary-shell-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  home_ = root_ / "home";
  std::filesystem::create_directories(home_);
  if (const char* old = getenv("HOME")) saved_home_ = old;
  setenv("HOME", home_.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) unsetenv(name);
}

TempHome::~TempHome() {
  setenv("HOME", saved_home_.c_str(), 1);
  // The error_code overload reports failure without throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace selvary::shell::testing
