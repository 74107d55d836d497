/*
 * Ties a temporary folder to the lifetime of one object, so files a test puts under its path
 * vanish with the scope, and reads files back byte for byte.
 */
#pragma once
// Small file helpers for tests: a temporary folder removed at the end, and whole-file reads.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zemvari::test_support {

class ScopedTempFolder {
  public:
    explicit ScopedTempFolder(std::string_view prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // mkdtemp replaces the X's inside pattern itself, so pattern names the real folder only
        // after this call succeeds.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScopedTempFolder() {
        // With an error_code, a failed removal does not throw out of the destructor, which would
        // terminate the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_text_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zemvari::test_support
