// A temporary folder for a test, removed with everything in it (also after a test made
// it read-only).
#pragma once

#include <filesystem>
#include <fstream>
#ifdef _WIN32
#include <process.h>
#endif
#include <iterator>
#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace quillo::test {

class TempDir {
public:
    TempDir() {
#ifdef _WIN32
        // No mkdtemp: a name from the process and a counter, taken only when it is new.
        static unsigned counter = 0;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
            const auto p = base / ("quillo-test-" + std::to_string(::_getpid()) + "-" +
                                   std::to_string(++counter));
            if (std::filesystem::create_directory(p)) path_ = p.string();
        }
        if (path_.empty()) throw std::runtime_error("no temporary folder");
#else
        std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const {
        return path_;
    }
    std::string operator/(const std::string& Name) const {
        return path_ + "/" + Name;
    }

    // Writes a file under the folder (creating sub-folders) and gives its path.
    std::string Write(const std::string& Name, const std::string& Content) const {
        const std::filesystem::path p = *this / Name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << Content;
        return p.string();
    }
    std::string Read(const std::string& Name) const {
        std::ifstream in(*this / Name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool Exists(const std::string& Name) const {
        return std::filesystem::exists(*this / Name);
    }

private:
    std::string path_;
};

} // namespace quillo::test
