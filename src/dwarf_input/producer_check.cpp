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

void checkProducer(DwarfReader& reader, CompilationUnit& unit, std::string_view producer) {
    if (producer.find(vardoMarker) != std::string_view::npos) {
        unit.producerKind = producerVardo;
    } else if (producer.find(clangMarker) != std::string_view::npos) {
        unit.producerKind = producerClang;
    } else {
        throw common::InputError(messages::unsupportedCompiler);
    }
    reader.producerKind = unit.producerKind;
}

}  // namespace dwarf_info
