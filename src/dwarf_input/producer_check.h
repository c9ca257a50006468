// Accepts DWARF from the Vardo C compiler and from clang only, and records
// which one wrote a unit: later passes translate addresses, match names and
// rebuild locations differently for the two.
#pragma once

#include <string_view>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

class DwarfReader;

// Applied to every DW_AT_producer string as it is read. Sets the unit's
// producerKind and the reader's. Throws common::InputError "Unsupported
// compiler version" for any other producer.
void checkProducer(DwarfReader& reader, CompilationUnit& unit, std::string_view producer);

}  // namespace dwarf_info
