/*
 * A hash map from directory to list position lets each file name find or add its directory in one
 * lookup.
 */
#include "dwarf_input/source_files.h"

#include <unordered_map>

namespace dwarf_info {

void splitFileNames(const std::vector<std::string>& fileNames, std::vector<std::string>& directories,
                    std::vector<SourceFile>& files) {
    std::unordered_map<std::string, int32_t> seen;
    // Directories already listed are entered first, so new files reuse their indices.
    for (std::size_t i = 0; i < directories.size(); ++i) seen.emplace(directories[i], static_cast<int32_t>(i));
    for (const std::string& fullName : fileNames) {
        std::size_t slash = fullName.rfind('/');
        if (slash == std::string::npos) {
            files.push_back({fullName, -1});
            continue;
        }
        std::string directory = fullName.substr(0, slash);
        // The size before the push is the index a new directory will take.
        auto [entry, inserted] = seen.emplace(directory, static_cast<int32_t>(directories.size()));
        if (inserted) directories.push_back(directory);
        files.push_back({fullName.substr(slash + 1), entry->second});
    }
}

}  // namespace dwarf_info
