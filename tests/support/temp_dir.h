// A private directory for a test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <vector>

namespace test_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries, sorted.
    std::vector<std::string> entries() const;
    // Every entry that is not a directory, at any depth, as a path relative
    // to this directory ("linemap-Ab12Cd/tmp1a2b3c.elf"), sorted.
    std::vector<std::string> files() const;
    // Number of entries of any directory; -1 when it cannot be read.
    static int countEntries(const std::string& path);

private:
    std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_;
};

std::string readFileText(const std::string& path);
std::vector<unsigned char> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace test_support
