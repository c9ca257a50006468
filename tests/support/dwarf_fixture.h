// Reading a generated fixture with DwarfReader, and finding DIEs and
// attributes in the result. Only for the unit tests, which define
// LINEMAP_FIXTURE_DIR.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "dwarf_input/dwarf_reader.h"
#include "rewrite/kernel_code.h"
#include "rewrite/native_rewrite.h"
#include "rewrite/translation_maps.h"

namespace test_support {

inline std::string fixturePath(const std::string& name) { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name; }

struct AbsolutePath {};
constexpr AbsolutePath absolutePath{};

// A reader on a fixture with its own (empty unless filled) record list.
struct FixtureReader {
    finalizer_debug_info::FunctionRecordList records;
    dwarf_info::DwarfReader reader;

    explicit FixtureReader(const std::string& name) : reader(fixturePath(name)) {}
    FixtureReader(const std::string& path, AbsolutePath) : reader(path) {}
    // Reads and rewrites as the merge does; the exception text, or "" when
    // both succeed.
    std::string readError() {
        try {
            reader.read();
            dwarf_info::selectTranslationMaps(records, reader.producerKind);
            dwarf_info::rewrite(reader.units, records, reader.producerKind, 31);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // The same with the model cut down to the records' code first, as the
    // merge has it when it writes.
    std::string mergedModelError() {
        try {
            reader.read();
            dwarf_info::selectTranslationMaps(records, reader.producerKind);
            dwarf_info::keepKernelCode(reader.units, records, reader.producerKind);
            dwarf_info::rewrite(reader.units, records, reader.producerKind, 31);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

// The first DIE of the unit, in pre-order, with `tag` and DW_AT_name `name`.
inline const dwarf_info::Die& dieNamed(const dwarf_info::CompilationUnit& unit, uint16_t tag,
                                       const std::string& name) {
    for (const dwarf_info::Die* die : unit.allDies) {
        if (die->tag == tag && die->attributeString(0x03) == name) return *die;
    }
    throw std::logic_error("no DIE named " + name);
}

inline const dwarf_info::Attribute& attributeOf(const dwarf_info::Die& die, uint16_t code) {
    const dwarf_info::Attribute* attribute = die.findAttribute(code);
    if (attribute == nullptr) throw std::logic_error("no attribute " + std::to_string(code));
    return *attribute;
}

// The bytes of the block of `die`'s attribute `code`, out of its unit.
inline std::vector<unsigned char> blockOf(const dwarf_info::Die& die, uint16_t code) {
    const dwarf_info::ByteRun block = attributeOf(die, code).block;
    const unsigned char* bytes = die.unitBytes().find(block);
    if (bytes == nullptr) throw std::logic_error("no block in attribute " + std::to_string(code));
    return std::vector<unsigned char>(bytes, bytes + block.length);
}

}  // namespace test_support
