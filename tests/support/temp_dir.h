// A temporary directory for one test, removed with everything in it when the
// test ends, however it ends.
#pragma once

#include "test_files.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class temp_dir {
  public:
    temp_dir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lyricsd-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~temp_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::filesystem::path &path() const { return path_; }

    // Writes bytes to name inside the directory and returns its path.
    std::string write(const std::string &name, const std::string &bytes) const
    {
        std::filesystem::path file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        if (!write_file(file.string(), bytes))
            throw std::runtime_error("cannot write " + file.string());
        return file.string();
    }

  private:
    std::filesystem::path path_;
};
