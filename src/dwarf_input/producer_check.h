// Accepts DWARF from the Vardo C compiler and from clang only, and records
// which one wrote a unit: later passes translate addresses, match names and
// rebuild locations differently for the two.
#pragma once

#include <string>

#include "dwarf_input/debug_info_model.h"
#include "finalizer/function_record.h"

namespace dwarf_info {

class DwarfReader;

// Applied to every DW_AT_producer string as it is read. Sets the unit's
// producerKind and the reader's. Throws common::InputError "Unsupported
// compiler version" for any other producer.
void checkProducer(DwarfReader& reader, CompilationUnit& unit, const std::string& producer);

// Vardo C positions translate through each record's offset map, clang's
// through its index map. Without a producer the records keep their maps.
void selectTranslationMaps(finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind);

}  // namespace dwarf_info
