#include "dwarf_input/unit_reader.h"

#include <optional>
#include <vector>

#include <dwarf.h>

#include "dwarf_input/attribute_reader.h"
#include "dwarf_input/call_site_names.h"
#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/dwarf_reader.h"
#include "dwarf_input/form_normaliser.h"
#include "dwarf_input/info_section.h"
#include "dwarf_input/input_handles.h"
#include "dwarf_input/line_table_reader.h"

namespace dwarf_info {

namespace {

// Fills a Die whose unit is set from libdwarf's `handle`: tag, offsets, then
// every attribute. The DIE joins allDies before its children are read.
void readDie(DwarfReader& reader, Die& die, Dwarf_Die handle) {
    Dwarf_Error error = nullptr;
    Dwarf_Half tag = 0;
    Dwarf_Off sectionOffset = 0;
    Dwarf_Off cuOffset = 0;
    requireOk(dwarf_tag(handle, &tag, &error), error, messages::unchecked);
    requireOk(dwarf_dieoffset(handle, &sectionOffset, &error), error, messages::unchecked);
    requireOk(dwarf_die_CU_offset(handle, &cuOffset, &error), error, messages::unchecked);
    CompilationUnit& unit = *die.unit;
    const bool dwarf5 = unit.version >= 5;
    die.tag = dwarf5 ? callSiteTagOfDwarf4(tag) : tag;
    die.sectionOffset = sectionOffset;
    die.cuOffset = cuOffset;
    unit.allDies.push_back(&die);

    Dwarf_Attribute* list = nullptr;
    Dwarf_Signed count = 0;
    const int result = dwarf_attrlist(handle, &list, &count, &error);
    if (result == DW_DLV_NO_ENTRY) return;
    requireOk(result, error, messages::unchecked);
    DwarfAllocation listOwner(reader.debug, list, DW_DLA_LIST);
    if (count < 1) return;

    AttributeList attributes(reader.debug, list, count);
    std::optional<uint64_t> lowPcAsRead;
    die.attributes.reserve(die.attributes.size() + static_cast<std::size_t>(count));
    for (Dwarf_Signed i = 0; i < count; ++i) {
        Attribute attribute;
        readAttributeValue(reader, list[i], attribute, unit);
        if (dwarf5) {
            const std::optional<uint16_t> code = callSiteAttributeOfDwarf4(attribute.code);
            if (!code) {
                attributes.releaseNext();
                continue;
            }
            attribute.code = *code;
        }
        if (attribute.code == DW_AT_low_pc && attribute.formClass == classAddress && !lowPcAsRead) {
            lowPcAsRead = attribute.address;
        }
        applyAttributeCodeRules(reader, die, handle, attribute, list[i]);
        normaliseForm(unit, attribute);
        if (!isIndexBase(attribute)) die.attributes.push_back(std::move(attribute));
        attributes.releaseNext();
    }
    normaliseHighPc(die, lowPcAsRead);
}

// Creates, links and reads the DIE of `entry` as the last child of `parent`.
Die& readChild(DwarfReader& reader, Die& parent, Dwarf_Die entry) {
    Die& die = parent.unit->addChild(parent);
    readDie(reader, die, entry);
    return die;
}

bool firstChild(Dwarf_Die entry, Dwarf_Die& child) {
    Dwarf_Error error = nullptr;
    const int result = dwarf_child(entry, &child, &error);
    if (result == DW_DLV_NO_ENTRY) return false;
    requireOk(result, error, messages::unchecked);
    return true;
}

bool nextSibling(Dwarf_Debug debug, Dwarf_Die entry, Dwarf_Die& sibling) {
    Dwarf_Error error = nullptr;
    const int result = dwarf_siblingof(debug, entry, &sibling, &error);
    if (result == DW_DLV_NO_ENTRY) return false;
    requireOk(result, error, messages::unchecked);
    return true;
}

// A DIE whose attributes cannot be asked counts as having DW_AT_sibling:
// libdwarf's sibling search then decides, as it would have.
bool hasSiblingAttribute(Dwarf_Debug debug, Dwarf_Die entry) {
    Dwarf_Error error = nullptr;
    Dwarf_Bool has = 0;
    const int result = dwarf_hasattr(entry, DW_AT_sibling, &has, &error);
    discardError(debug, error);
    return result != DW_DLV_OK || has != 0;
}

// Whether libdwarf's own walk, last moved by dwarf_child on the DIE that
// ended a subtree, stands at `offset`: where the bytes read here say the
// next DIE begins once the null entries after that subtree are passed.
bool libdwarfWalkIsAt(Dwarf_Die anyDie, uint64_t offset) {
    Dwarf_Off walked = 0;
    return dwarf_validate_die_sibling(anyDie, &walked) == DW_DLV_ERROR && walked == offset;
}

bool dieAt(Dwarf_Debug debug, uint64_t offset, Dwarf_Die& die) {
    Dwarf_Error error = nullptr;
    const int result = dwarf_offdie_b(debug, offset, true, &die, &error);
    discardError(debug, error);
    return result == DW_DLV_OK;
}

// Reads the subtree below `root` (libdwarf's `rootHandle`) depth first, each
// subtree completely before the next sibling, with an explicit stack so that the nesting depth of the
// input cannot exhaust the call stack. Each level remembers its parent and
// the entry last read at that level, whose sibling comes next.
//
// libdwarf finds the sibling of a DIE with children and no DW_AT_sibling by
// reading its whole subtree again, so a chain of nested DIEs would cost its
// depth squared. Here only DIEs without children are asked for a sibling;
// when one has none, the bytes after it are null entries, one closing each
// level, up to the next DIE, which is taken by its offset once libdwarf's
// own walk agrees where it is. Whatever the bytes do not settle (a
// DW_AT_sibling, a form of unknown size, a unit that ends first) is left to
// libdwarf's sibling search, level by level, as before.
void walkChildren(DwarfReader& reader, Die& root, Dwarf_Die rootHandle) {
    struct Level {
        Die* parent;
        Dwarf_Die entry;
        Die* die;                // read from `entry`, once it is
        bool siblingAttribute;   // of `entry`, once it has children
    };
    const Dwarf_Debug debug = reader.debug;
    const CompilationUnit& unit = *root.unit;
    std::vector<Level> levels;
    // The model holds all it needs of a DIE whose subtree is read, so its
    // handle goes now rather than when the reader closes.
    const auto release = [debug](Level& level) {
        if (level.entry != nullptr) dwarf_dealloc(debug, level.entry, DW_DLA_DIE);
        level.entry = nullptr;
    };
    const auto moveTo = [&release](Level& level, Dwarf_Die sibling) {
        release(level);
        level.entry = sibling;
        level.die = nullptr;
        level.siblingAttribute = false;
    };
    Dwarf_Die entry = nullptr;
    if (!firstChild(rootHandle, entry)) return;
    levels.push_back(Level{&root, entry, nullptr, false});
    while (!levels.empty()) {
        Level& current = levels.back();
        Die& die = readChild(reader, *current.parent, current.entry);
        current.die = &die;
        Dwarf_Die child = nullptr;
        if (firstChild(current.entry, child)) {
            if (levels.size() >= maxNestingDepth) throw BadDwarf(messages::nestingTooDeep);
            current.siblingAttribute = hasSiblingAttribute(debug, current.entry);
            // Asked again only if libdwarf must search for its sibling, and
            // then found again by its offset: a chain keeps no handle per
            // level (libdwarf's bookkeeping of live handles grows with them).
            release(current);
            levels.push_back(Level{&die, child, nullptr, false});
            continue;
        }
        // No children: libdwarf's sibling search reads this DIE alone.
        Dwarf_Die sibling = nullptr;
        if (nextSibling(debug, current.entry, sibling)) {
            moveTo(current, sibling);
            continue;
        }
        // The null entry that ends this level's list, when the bytes say
        // where; the root's list ends the walk, wherever it ends.
        const InfoSection* info = levels.size() > 1 ? &reader.infoSection() : nullptr;
        const std::optional<uint64_t> end = info ? info->childlessEnd(debug, current.entry, unit) : std::nullopt;
        bool known = end && info->isNull(*end, unit);
        uint64_t next = known ? *end + 1 : 0;
        release(current);
        levels.pop_back();
        // Close every level that has no sibling left.
        while (!levels.empty()) {
            Level& last = levels.back();
            if (known && !last.siblingAttribute) {
                if (info->isNull(next, unit)) {
                    release(last);
                    levels.pop_back();
                    ++next;
                    continue;
                }
                if (info->contains(next, unit) && libdwarfWalkIsAt(rootHandle, next) && dieAt(debug, next, sibling)) {
                    moveTo(last, sibling);
                    break;
                }
            }
            known = false;
            if (last.entry == nullptr && !dieAt(debug, last.die->sectionOffset, last.entry))
                throw BadDwarf(messages::unchecked);
            if (nextSibling(debug, last.entry, sibling)) {
                moveTo(last, sibling);
                break;
            }
            release(last);
            levels.pop_back();
        }
    }
}

struct UnitHeader {
    Dwarf_Unsigned length = 0;
    Dwarf_Half version = 0;
    Dwarf_Half addressSize = 0;
    Dwarf_Half offsetSize = 0;
    Dwarf_Unsigned nextUnitOffset = 0;
};

// The header of the next unit in .debug_info whose DIE tree is read. DWARF 5
// type units are stepped over: their types are named by signature, which
// the model does not follow. A unit whose DIEs live in a split file is
// refused, as is a unit of a type the reader does not know.
bool nextCompilationUnit(DwarfReader& reader, UnitHeader& header) {
    for (;;) {
        Dwarf_Error error = nullptr;
        Dwarf_Off abbreviationOffset = 0;
        Dwarf_Half extensionSize = 0;
        Dwarf_Sig8 signature{};
        Dwarf_Unsigned typeOffset = 0;
        Dwarf_Half unitType = 0;
        const int result = dwarf_next_cu_header_d(reader.debug, true, &header.length, &header.version,
                                                  &abbreviationOffset, &header.addressSize, &header.offsetSize,
                                                  &extensionSize, &signature, &typeOffset, &header.nextUnitOffset,
                                                  &unitType, &error);
        if (result == DW_DLV_NO_ENTRY) return false;
        requireOk(result, error, messages::unchecked);
        switch (unitType) {
        case DW_UT_compile:
        case DW_UT_partial:
            return true;
        case DW_UT_type:
        case DW_UT_split_type:
            continue;
        case DW_UT_skeleton:
        case DW_UT_split_compile:
            throw BadDwarf(messages::splitUnit);
        default:
            throw BadDwarf(messages::unknownUnitType);
        }
    }
}

}  // namespace

std::unique_ptr<CompilationUnit> readNextUnit(DwarfReader& reader) {
    // libdwarf reads the list tables with the first unit header.
    reader.checkListTables();
    UnitHeader header;
    if (!nextCompilationUnit(reader, header)) return nullptr;

    Dwarf_Error error = nullptr;
    Dwarf_Die rootHandle = nullptr;
    const int result = dwarf_siblingof(reader.debug, nullptr, &rootHandle, &error);
    requireOk(result, error, messages::unchecked);

    auto unit = std::make_unique<CompilationUnit>();
    unit->headerLength = header.length;
    unit->version = header.version;
    unit->addressSize = header.addressSize;
    unit->offsetSize = header.offsetSize;
    unit->nextUnitOffset = header.nextUnitOffset;
    // The root's handle serves the whole unit's read (its line table, the
    // bases of its lists); libdwarf keeps it until the instance ends.
    reader.unitRoot = rootHandle;
    // Until the line table says otherwise, DWARF 5's file 0 is number 1.
    if (unit->version >= 5) unit->fileNumbering = FileNumbering{1, 1};
    readDie(reader, unit->root, rootHandle);
    // The DIEs below the root name files as the table numbers them.
    if (unit->root.findAttribute(DW_AT_stmt_list) != nullptr) {
        unit->preReadLines = preReadLineTable(reader.lineSections(), reader.debug, rootHandle);
        if (unit->preReadLines->fileNumbering) unit->fileNumbering = *unit->preReadLines->fileNumbering;
    }
    walkChildren(reader, unit->root, rootHandle);
    return unit;
}

}  // namespace dwarf_info
