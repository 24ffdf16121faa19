// A temporary home folder for one test: HOME and the XDG data, config and cache folders point
// inside it while the object lives; the previous environment comes back and the folder is
// removed when it is destroyed. Not for tests that run in parallel threads of one process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_home() const { return home() / ".local" / "share"; }
  std::filesystem::path config_home() const { return home() / ".config"; }
  std::filesystem::path cache_home() const { return home() / ".cache"; }

 private:
  std::filesystem::path root_;
  // Each variable changed and its value before (none: it was unset).
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace test
