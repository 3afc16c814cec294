// A fresh, empty XDG_CONFIG_HOME for one test, removed afterwards, with helpers to read and
// write the settings file there.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempConfig {
  public:
    TempConfig() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "dravok-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        const char* old = getenv("XDG_CONFIG_HOME");
        if (old != nullptr)
            saved_ = old;
        hadOld_ = old != nullptr;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    ~TempConfig() {
        std::error_code ec;
        std::filesystem::permissions(dir(), std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
        if (hadOld_) {
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }
    TempConfig(const TempConfig&) = delete;
    TempConfig& operator=(const TempConfig&) = delete;

    std::filesystem::path dir() const { return root_ / "dravok"; }
    std::filesystem::path file(const std::string& name = "Ostrel.ini") const {
        return dir() / name;
    }

    void write(const std::string& content, const std::string& name = "Ostrel.ini") const {
        std::filesystem::create_directories(dir());
        std::ofstream(file(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name = "Ostrel.ini") const {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::filesystem::path root_;
    std::string saved_;
    bool hadOld_ = false;
};
