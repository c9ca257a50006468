// The section bytes of a unit's producer (its line program). The installed
// producer holds one line program per instance, so every unit gets its own;
// their bytes are laid end to end, the first unit's first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <libdwarf.h>


namespace dwarf_output {

// One buffer of section bytes as a producer handed it over.
struct ProducedBlock {
    int64_t elfIndex = 0;  // 0: a section the output does not keep
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
};

// Turns the producer's DWARF into section bytes; the buffers stay the
// producer's. Throws std::logic_error when the producer cannot.
std::vector<ProducedBlock> takeSectionBytes(Dwarf_P_Debug producer);

// Bytes the producer's blocks give section `elfIndex`.
std::size_t sectionLength(const std::vector<ProducedBlock>& blocks, int64_t elfIndex);

// All of section `elfIndex`'s bytes from `blocks`, end to end.
std::vector<unsigned char> joinedSection(const std::vector<ProducedBlock>& blocks, int64_t elfIndex);

}  // namespace dwarf_output
