#include "support/dwarf_oracles.h"

#include <array>
#include <cstdio>
#include <memory>
#include <sys/wait.h>

namespace test_support {

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) result.output.append(buffer.data(), n);
    int status = ::pclose(pipe.release());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string independentReadersComplain(const std::string& elfPath) {
    const std::string quoted = "'" + elfPath + "'";
    CommandResult verify = runCommand("llvm-dwarfdump-14 --verify " + quoted);
    if (verify.status != 0) return "llvm-dwarfdump --verify:\n" + verify.output;
    CommandResult readelf = runCommand("readelf --debug-dump=info,line,loc " + quoted);
    if (readelf.status != 0 || readelf.output.find("Warning") != std::string::npos ||
        readelf.output.find("Error") != std::string::npos)
        return "readelf:\n" + readelf.output;
    // The finalized code numbers its registers past the 1024 that readelf
    // keeps room for (sub-registers reach 1278); that one complaint is
    // expected, any other is not.
    CommandResult frames = runCommand("readelf --debug-dump=frames " + quoted +
                                      " 2>&1 | grep -v 'Unfeasibly large register number'");
    if (frames.output.find("Warning") != std::string::npos || frames.output.find("Error") != std::string::npos)
        return "readelf frames:\n" + frames.output;
    // Each CIE's augmentation string is its function's name, which the
    // debugger reads back; general-purpose readers stop at it with this one
    // complaint.
    CommandResult dwarfdump = runCommand("dwarfdump -a " + quoted +
                                         " 2>&1 | grep -v -e DW_DLE_FRAME_AUGMENTATION_UNKNOWN"
                                         " -e 'DWARF errors reported'");
    if (dwarfdump.output.find("ERROR") != std::string::npos) return "dwarfdump:\n" + dwarfdump.output;
    return "";
}

}  // namespace test_support
