#include <cstdio>

#include "common/file_handles.h"
#include "interface/line_mapper.h"
#include "ocl_line_mapper.h"
#include "platform/platform.h"

namespace line_mapper {
namespace {

bool writeBlock(const std::string& path, const common::ByteArray& block) {
    common::FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    // A short write is not reported: only failing to open the file is.
    if (!block.empty()) (void)std::fwrite(block.data(), 1, block.size(), file.get());
    return true;
}

bool writeListing(const std::string& path, const common::LineMappingList& records) {
    common::FileHandle file(std::fopen(path.c_str(), "w"));
    if (!file) return false;
    std::fputs("Source Line #, Column, File Index, Offset\n", file.get());
    for (const common::LineMapping& r : records) {
        std::fprintf(file.get(), "%u, %u, %u, 0x%x\n", r.line, r.column, r.fileIndex, r.offset);
    }
    return true;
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
    for (const auto& [name, kernel] : kernels) {
        if (!staysInside(name)) return false;
        const std::string base = directory + name;
        auto found = lineMappings.find(name);
        const common::LineMappingList& records = found == lineMappings.end() ? noRecords : found->second;
        if (!writeBlock(base + ".elf", kernel.elfImage) || !writeBlock(base + ".dbg", kernel.finalizerInfo) ||
            !writeBlock(base + ".dbgelf", kernel.mergedElf) || !writeListing(base + "_line_mappings.txt", records)) {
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
