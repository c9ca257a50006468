#include "dwarf_input/producer_check.h"

#include <stdexcept>

#include "common/errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/dwarf_reader.h"

namespace dwarf_info {

namespace {

// Searched anywhere in the string, case-sensitive: producers prefix build
// tags or paths. Vardo C is tested first, so a string naming both is Vardo C.
constexpr const char* vardoMarker = "Vardo(R) C";
constexpr const char* clangMarker = "clang version";

}  // namespace

void checkProducer(DwarfReader& reader, CompilationUnit& unit, const std::string& producer) {
    if (producer.find(vardoMarker) != std::string::npos) {
        unit.producerKind = producerVardo;
    } else if (producer.find(clangMarker) != std::string::npos) {
        unit.producerKind = producerClang;
    } else {
        throw common::InputError(messages::unsupportedCompiler);
    }
    reader.producerKind = unit.producerKind;
}

void selectTranslationMaps(finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind) {
    if (producerKind == producerNone) return;
    const auto map = producerKind == producerVardo ? finalizer_debug_info::ActiveMap::offsetMap
                                                   : finalizer_debug_info::ActiveMap::indexMap;
    for (finalizer_debug_info::FunctionRecord& record : records) record.activeMap = map;
}

}  // namespace dwarf_info
