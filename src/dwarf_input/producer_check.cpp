#include "dwarf_input/producer_check.h"

#include <stdexcept>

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
        reader.isVardoProducer = true;
    } else if (producer.find(clangMarker) != std::string::npos) {
        unit.producerKind = producerClang;
        reader.isVardoProducer = false;
    } else {
        throw std::logic_error(messages::unsupportedCompiler);
    }
    if (reader.finalizerFunctions == nullptr) return;
    const auto map = reader.isVardoProducer ? finalizer_debug_info::ActiveMap::offsetMap
                                            : finalizer_debug_info::ActiveMap::indexMap;
    for (finalizer_debug_info::FunctionRecord& record : *reader.finalizerFunctions) record.activeMap = map;
}

}  // namespace dwarf_info
