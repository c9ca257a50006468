// The DW_AT_producer of every compilation unit of an ELF file, read with
// libdwarf, for telling a user which compiler wrote DWARF that the library
// refuses.
//
//   for (const std::string& producer : unitProducers("kernel.o")) ...
#pragma once

#include <string>
#include <vector>

namespace ocl_linemap {

// In unit order; a unit without the attribute gives "". Throws
// std::exception when the file or its DWARF cannot be read.
std::vector<std::string> unitProducers(const std::string& elfPath);

}  // namespace ocl_linemap
