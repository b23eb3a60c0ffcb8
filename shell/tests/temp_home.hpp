#pragma once

#include <filesystem>
#include <string>

namespace selvary::shell::testing {

// A fresh folder set as HOME (XDG variables cleared) for one test; removed after.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::filesystem::path& path() const { return home_; }
  std::string str() const { return home_.string(); }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::string saved_home_;
};

}  // namespace selvary::shell::testing
