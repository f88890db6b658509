/*
 * Helpers for the core tests. TestFolder makes a uniquely named temporary folder and deletes it
 * with its contents on destruction, readText loads a whole file as bytes, and ScopedEnvironment
 * sets one environment variable for a scope. Both classes are non-copyable, so each cleanup runs
 * once.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdlib.h>
#include <string>

namespace quendra::testing {

// A fresh folder for one test, removed afterwards.
class TestFolder {
public:
    TestFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quendra-test-XXXXXX").string();
        // mkdtemp fills in the six X characters in place, so pattern holds the created path
        // afterwards; a failure throws instead of leaving path_ empty.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    ~TestFolder() {
        // Errors are discarded so the destructor never throws; a folder that cannot be removed is
        // left behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
        // had_ tells an unset variable apart from one set to an empty value, so the destructor
        // unsets only a variable that was absent before.
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
            had_ = true;
        }
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        if (had_) {
            ::setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

} // namespace quendra::testing
