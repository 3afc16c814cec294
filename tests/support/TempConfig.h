// A fresh, empty scratch directory for one test, made XDG_CONFIG_HOME while it exists and removed
// afterwards (whatever permissions the test took away), with helpers to read and write the
// settings file there. Every test that needs a directory of its own uses this one.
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
        // Tests make things read-only; give write access back so everything can be removed.
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root_, ec);
        if (hadOld_) {
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }
    TempConfig(const TempConfig&) = delete;
    TempConfig& operator=(const TempConfig&) = delete;

    // The scratch directory itself, and a path in it.
    const std::filesystem::path& root() const { return root_; }
    std::string scratch(const std::string& name) const { return (root_ / name).string(); }
    // The program's settings directory in it, and the settings file there.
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
