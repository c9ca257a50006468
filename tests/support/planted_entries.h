// Entries someone else leaves at a name the library may use: links, FIFOs
// and files, planted by another local user where the test runs as root and
// one can be switched to, else by the test itself.
//
//   test_support::SharedDirectory shared;           // sticky, world-writable
//   test_support::plant(Plant::symlink, shared.file("x"), victim);
//   EXPECT_TRUE(test_support::stillPlanted(Plant::symlink, shared.file("x"), victim));
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace test_support {

enum class Plant { symlink, danglingSymlink, hardLink, fifo, file };

const char* plantName(Plant kind);

// The command prefix that runs a command as user nobody (setpriv or
// runuser), empty when the test is not root or neither tool is there.
const std::string& otherUserPrefix();

// A directory that every user can write to and only owners can delete
// from, like /tmp, inside a private test directory.
class SharedDirectory {
public:
    SharedDirectory();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    TempDir parent_;
    std::string path_;
};

// Plants `kind` at `path`: a link to `target` (the dangling kind to
// `target` + ".missing"), a hard link to `target`, a FIFO, or a file holding
// plantedText. As the other user when `asOtherUser` and one is available
// (hard links excepted: the kernel may refuse them to another user); throws
// when planting fails.
void plant(Plant kind, const std::string& path, const std::string& target, bool asOtherUser);

// True while `path` is still the entry plant() left, and `target` still
// holds victimText (and the dangling link's target is still missing).
bool stillPlanted(Plant kind, const std::string& path, const std::string& target);

inline constexpr const char* plantedText = "planted";
inline constexpr const char* victimText = "victim";

}  // namespace test_support
