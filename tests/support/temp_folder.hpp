#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in
// it when the test ends; the environment helpers the tests use to point the data protection's
// stand-in key file into that folder; and whole-file read and write.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::test {

namespace fs = std::filesystem;

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable
#else
  ::unsetenv(name);
#endif
}

// Where the data protection keeps its key on hosts without DPAPI (read by the code under test).
inline constexpr const char* protection_key_variable = "ORVANE_DPAPI_KEY_FILE";

// Points the data protection at `file` as its key file.
inline void use_protection_key_file(const fs::path& file) { set_env(protection_key_variable, file.string()); }

// Keeps the data protection's key file ("dpapi.key") inside `folder`, so that a test never
// touches the user's own key; the key file's path.
inline fs::path use_protection_key_in(const fs::path& folder) {
  fs::path file = folder / "dpapi.key";
  use_protection_key_file(file);
  return file;
}

// The whole file; empty when it cannot be read.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content with `text` (creating the file).
inline void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A folder of its own for the running test, named after it. Created empty; on destruction the
// write and search permissions a test took away are given back, then everything is removed.
class TempFolder {
 public:
  TempFolder() {
    std::string base = "orvane-";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
      base += file_name_part(std::string(info->test_suite_name()) + "-" + info->name()) + "-";
    }
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    // create_directory is false for a folder already there: pick another name then.
    for (;;) {
      path_ = fs::temp_directory_path() /
              (base + std::to_string(random()) + "-" + std::to_string(counter.fetch_add(1)));
      if (fs::create_directory(path_)) break;
    }
  }

  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // Links are left as they are: their targets are outside the folder.
      if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }

  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  // Parameterized tests have '/' in their names; keep the name to one folder level.
  static std::string file_name_part(std::string text) {
    for (char& c : text) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.';
      if (!plain) c = '_';
    }
    return text;
  }

  fs::path path_;
};

}  // namespace orvane::test
