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
#include "dwarf_input/input_handles.h"
#include "dwarf_input/line_table_reader.h"

namespace dwarf_info {

namespace {

// The attributes of a dwarf_attrlist result, released one by one as they
// are copied; those not reached when an exception leaves are released here.
class AttributeList {
public:
    AttributeList(Dwarf_Debug debug, Dwarf_Attribute* list, Dwarf_Signed count)
        : debug_(debug), list_(list), count_(count) {}
    ~AttributeList() {
        while (next_ < count_) releaseNext();
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    void releaseNext() { dwarf_dealloc(debug_, list_[next_++], DW_DLA_ATTR); }

private:
    Dwarf_Debug debug_;
    Dwarf_Attribute* list_;
    Dwarf_Signed count_;
    Dwarf_Signed next_ = 0;
};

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
    auto child = std::make_unique<Die>();
    child->unit = parent.unit;
    child->parent = &parent;
    Die& die = *child;
    parent.children.push_back(std::move(child));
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

// Reads the subtree below `root` (libdwarf's `rootHandle`) depth first,
// each subtree completely before the next sibling, with an explicit stack so
// that the nesting depth of the input cannot exhaust the call stack. Each
// level remembers its parent and the entry last read at that level, whose
// sibling comes next.
void walkChildren(DwarfReader& reader, Die& root, Dwarf_Die rootHandle) {
    struct Level {
        Die* parent;
        Dwarf_Die entry;
    };
    std::vector<Level> levels;
    Dwarf_Die entry = nullptr;
    if (!firstChild(rootHandle, entry)) return;
    levels.push_back(Level{&root, entry});
    while (!levels.empty()) {
        Level& current = levels.back();
        Die& die = readChild(reader, *current.parent, current.entry);
        Dwarf_Die child = nullptr;
        if (firstChild(current.entry, child)) {
            // Without DW_AT_sibling, libdwarf finds a sibling by reading the
            // whole subtree before it, so a deep chain costs depth squared.
            if (levels.size() >= maxNestingDepth) throw BadDwarf(messages::nestingTooDeep);
            levels.push_back(Level{&die, child});
            continue;
        }
        // Leaf: move on to the next sibling, closing every level that has none.
        while (!levels.empty()) {
            Level& last = levels.back();
            Dwarf_Die sibling = nullptr;
            const bool more = nextSibling(reader.debug, last.entry, sibling);
            // The model holds all it needs of a DIE whose subtree is read,
            // so its handle goes now rather than when the reader closes.
            dwarf_dealloc(reader.debug, last.entry, DW_DLA_DIE);
            if (more) {
                last.entry = sibling;
                break;
            }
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
    unit->root.unit = unit.get();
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
