#include <cstdio>
#include <utility>

#include "common/file_handles.h"
#include "interface/line_mapper.h"
#include "ocl_line_mapper.h"
#include "platform/platform.h"

namespace line_mapper {
namespace {

// A file is written when every byte reached it: a short write, a failed
// flush or close (a full disk shows there) fails the dump.
bool closeWritten(common::FileHandle file, bool written) {
    written = std::fflush(file.get()) == 0 && written;
    return std::fclose(file.release()) == 0 && written;
}

bool writeBlock(platform::DirectoryWriter& directory, const std::string& name, const common::ByteArray& block) {
    common::FileHandle file(directory.replaceFile(name, false));
    if (!file) return false;
    const bool written = block.empty() || std::fwrite(block.data(), 1, block.size(), file.get()) == block.size();
    return closeWritten(std::move(file), written);
}

bool writeListing(platform::DirectoryWriter& directory, const std::string& name,
                  const common::LineMappingList& records) {
    common::FileHandle file(directory.replaceFile(name, true));
    if (!file) return false;
    bool written = std::fputs("Source Line #, Column, File Index, Offset\n", file.get()) >= 0;
    for (const common::LineMapping& r : records) {
        if (!written) break;
        written = std::fprintf(file.get(), "%u, %u, %u, 0x%x\n", r.line, r.column, r.fileIndex, r.offset) >= 0;
    }
    return closeWritten(std::move(file), written);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Kernel names come from the container; one that is absolute or climbs out
// with ".." would write outside the directory the host named.
bool staysInside(const std::string& name) {
    if (!name.empty() && isSeparator(name.front())) return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end])) ++end;
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool LineMapper::dumpDebugData(const std::string& directory) const {
    static const common::LineMappingList noRecords;
    if (kernels.empty()) return true;
    // Names are walked from the directory itself, so no link below it (at a
    // file's name or in a kernel name's subdirectory) leads a write out.
    platform::DirectoryWriter dumpDirectory(directory);
    if (!dumpDirectory.isOpen()) return false;
    for (const auto& [name, kernel] : kernels) {
        if (!staysInside(name)) return false;
        auto found = lineMappings.find(name);
        const common::LineMappingList& records = found == lineMappings.end() ? noRecords : found->second;
        if (!writeBlock(dumpDirectory, name + ".elf", kernel.elfImage) ||
            !writeBlock(dumpDirectory, name + ".dbg", kernel.finalizerInfo) ||
            !writeBlock(dumpDirectory, name + ".dbgelf", kernel.mergedElf) ||
            !writeListing(dumpDirectory, name + "_line_mappings.txt", records)) {
            return false;
        }
    }
    return true;
}

int32_t LineMapper::dump(const std::string& directory) const {
    if (!platform::isDirectory(directory)) return OCL_DBG_INVALID_ARGUMENT;
    std::string path = directory;
    if (path.empty() || path.back() != platform::pathSeparator) path += platform::pathSeparator;
    return dumpDebugData(path) ? OCL_DBG_SUCCESS : OCL_DBG_FAILED;
}

}  // namespace line_mapper
