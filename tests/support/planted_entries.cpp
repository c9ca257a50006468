/*
 * Plants links, FIFOs and files through shell commands and later checks that they are untouched.
 * plant() puts the prefix from otherUserPrefix() before its command when another user is wanted,
 * and throws if the command fails. stillPlanted() looks at the entry itself and, for links, at the
 * target too.
 */
#include "support/planted_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "support/dwarf_oracles.h"

namespace test_support {
namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

bool onPath(const char* tool) { return runCommand(std::string("command -v ") + tool).status == 0; }

}  // namespace

const char* plantName(Plant kind) {
    switch (kind) {
        case Plant::symlink: return "symlink";
        case Plant::danglingSymlink: return "dangling symlink";
        case Plant::hardLink: return "hard link";
        case Plant::fifo: return "FIFO";
        case Plant::file: return "file";
    }
    return "?";
}

// Worked out on the first call and kept for the whole run. Only root can switch users, and the
// tools are looked up in order of preference. A non-empty prefix ends in a space so that a command
// can follow directly.
const std::string& otherUserPrefix() {
    static const std::string prefix = [] {
        if (::geteuid() != 0) return std::string();
        if (onPath("setpriv")) return std::string("setpriv --reuid=nobody --regid=nogroup --clear-groups ");
        if (onPath("runuser")) return std::string("runuser -u nobody -- ");
        return std::string();
    }();
    return prefix;
}

// mkdir's mode is reduced by the umask, 0777 becoming 0755 under 022, so a chmod afterwards sets
// the exact bits, the sticky one included.
SharedDirectory::SharedDirectory() : path_(parent_.file("shared")) {
    // The private parent must let the other user through to reach it.
    if (::chmod(parent_.path().c_str(), 0755) != 0 || ::mkdir(path_.c_str(), 0777) != 0 ||
        ::chmod(path_.c_str(), 01777) != 0)
        throw std::runtime_error("cannot make the shared directory");
}

void plant(Plant kind, const std::string& path, const std::string& target, bool asOtherUser) {
    std::string command;
    switch (kind) {
        case Plant::symlink: command = "ln -s " + quoted(target) + " " + quoted(path); break;
        case Plant::danglingSymlink: command = "ln -s " + quoted(target + ".missing") + " " + quoted(path); break;
        case Plant::hardLink: command = "ln " + quoted(target) + " " + quoted(path); break;
        case Plant::fifo: command = "mkfifo " + quoted(path); break;
        case Plant::file: command = "printf %s " + quoted(plantedText) + " > " + quoted(path); break;
    }
    // The kernel refuses another user a hard link to a file that user cannot
    // write (protected_hardlinks), so hard links are always the test's own.
    const bool other = asOtherUser && kind != Plant::hardLink;
    const std::string prefix = other ? otherUserPrefix() : std::string();
    // The inner shell runs under the prefix, so the redirection for a plain file is also done as
    // the other user, who then owns the file.
    CommandResult result = runCommand(prefix + "sh -c " + quoted(command));
    if (result.status != 0) throw std::runtime_error("cannot plant at " + path + ": " + result.output);
}

bool stillPlanted(Plant kind, const std::string& path, const std::string& target) {
    struct stat info {};
    // lstat describes the link itself; stat would follow it and fail on a dangling one.
    if (::lstat(path.c_str(), &info) != 0) return false;
    auto targetIntact = [&] {
        struct stat targetInfo {};
        // Something now present at the missing name would mean that a write went through the link.
        return kind == Plant::danglingSymlink ? ::lstat((target + ".missing").c_str(), &targetInfo) != 0
                                              : readFileText(target) == victimText;
    };
    switch (kind) {
        case Plant::symlink:
        case Plant::danglingSymlink: return S_ISLNK(info.st_mode) && targetIntact();
        // Two links are the target's own name and the planted one, so the target must have had a
        // single name before. A new file put at the path would show 1.
        case Plant::hardLink: return S_ISREG(info.st_mode) && info.st_nlink == 2 && targetIntact();
        // Only the type is checked, since opening a FIFO to read blocks until a writer comes.
        case Plant::fifo: return S_ISFIFO(info.st_mode);
        case Plant::file: return S_ISREG(info.st_mode) && readFileText(path) == plantedText;
    }
    return false;
}

}  // namespace test_support
