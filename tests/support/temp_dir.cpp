/*
 * Gives tests a scratch directory and an overridden environment variable, each undone by a
 * destructor, plus whole-file reads and writes. Listings are sorted, since directory iteration has
 * no set order. Failing to make the directory or to read or write a file throws, while cleanup
 * swallows its errors, as a destructor must not throw.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/file_handles.h"

namespace test_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "linemap-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern must be writable and names the directory only
    // after the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner rights come back first: a test may have made the directory read-only, and its entries
    // could not then be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempDir::files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
        // symlink_status does not follow links, so a link to a directory is not skipped.
        if (entry.symlink_status().type() == std::filesystem::file_type::directory) continue;
        names.push_back(std::filesystem::relative(entry.path(), path_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int TempDir::countEntries(const std::string& path) {
    std::error_code error;
    int count = 0;
    // An error on opening or midway ends the loop and gives -1, whatever was counted; an empty
    // directory gives 0.
    for (auto it = std::filesystem::directory_iterator(path, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        ++count;
    return error ? -1 : count;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    // Tells a variable that was set to empty, which is restored as empty, from one that was not
    // set.
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::vector<unsigned char> readFileBytes(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (common::readWholeFile(path, bytes) != common::FileRead::ok) throw std::runtime_error("cannot read " + path);
    return bytes;
}

std::string readFileText(const std::string& path) {
    auto bytes = readFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace test_support
