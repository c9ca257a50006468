// The location decoders against libdwarf's location list calls, which they
// replace and which stay the oracle here: every location attribute of every
// fixture of the build, and of hand-made units (every list entry kind,
// operations of every kind and a body of pseudo-random expressions), must
// give the same entries both ways, operation by operation, bound by bound.
// Hand-made sections then pin edge cases by value, and cut sections must
// fail cleanly at every length.
#include <gtest/gtest.h>

#include <dwarf.h>
#include <libdwarf.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/form_class.h"
#include "dwarf_input/input_handles.h"
#include "dwarf_input/list_handles.h"
#include "dwarf_input/list_tables.h"
#include "dwarf_input/location_expression_decoder.h"
#include "dwarf_input/location_list_decoder.h"
#include "dwarf_input/location_list_reader.h"
#include "support/byte_pieces.h"
#include "support/elf_builder.h"
#include "support/fixture_objects.h"
#include "support/temp_dir.h"

namespace {

namespace messages = dwarf_info::messages;
using Bytes = std::vector<unsigned char>;
using dwarf_info::LocationList;
using dwarf_info::LocationListEntry;
using dwarf_info::LocationOp;
using dwarf_info::PositionOrigin;
using dwarf_info::UnitBytes;

// ---- The oracle: the reader as it was, through libdwarf -----------------

bool holdsNoDescription(Dwarf_Small entryKind) {
    // These kinds end a list or set its base address and carry no expression, so the DWARF 5 path
    // skips them. DW_LLE_default_location is not among them: it has no bounds, but it does hold an
    // expression.
    return entryKind == DW_LLE_end_of_list || entryKind == DW_LLE_base_addressx ||
           entryKind == DW_LLE_base_address;
}

// Puts one libdwarf operation into the form the decoder produces. Block operands, which libdwarf
// hands out as memory addresses, are copied into `bytes` and replaced by their offset there; two
// DWARF 5 index operations are resolved, and DW_OP_entry_value is stored under its GNU code.
LocationOp oracleOperation(Dwarf_Die dieHandle, UnitBytes& bytes, Dwarf_Small atom,
                           const Dwarf_Unsigned (&operands)[3], Dwarf_Unsigned rawOperand1) {
    Dwarf_Error error = nullptr;
    // Returns where the block lies in `bytes`. An empty block gives 0 without a look at its
    // address; a block that has a length but a null address gives ByteRun::none, so it is not
    // copied from address 0.
    const auto copied = [&bytes](Dwarf_Unsigned length, Dwarf_Unsigned address) -> uint64_t {
        if (length == 0) return 0;
        if (address == 0) return dwarf_info::ByteRun::none;
        return bytes.add(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), length).offset;
    };
    switch (atom) {
    case DW_OP_addrx:
    case DW_OP_constx: {
        Dwarf_Addr value = 0;
        // The lookup needs the index as it is encoded in the expression, hence the raw operand.
        // The DIE tells libdwarf which unit's part of .debug_addr the index counts in.
        dwarf_info::requireOk(dwarf_debug_addr_index_to_addr(dieHandle, rawOperand1, &value, &error), error,
                              messages::unhandled);
        // The index is gone from the result: {DW_OP_addrx, 1} over the addresses 0x1000 and 0x1234
        // becomes DW_OP_addr 0x1234, and DW_OP_constx becomes DW_OP_constu with the value it
        // found.
        return LocationOp{static_cast<uint8_t>(atom == DW_OP_addrx ? DW_OP_addr : DW_OP_constu), value, 0, 0};
    }
    case DW_OP_entry_value:
        // Both spellings end up under the GNU code, which is why describe() has a case for that
        // one alone. operand1 is the block's length, operand2 its offset in `bytes`.
        return LocationOp{DW_OP_GNU_entry_value, operands[0], copied(operands[0], operands[1]), 0};
    case DW_OP_GNU_entry_value:
    case DW_OP_implicit_value:
        return LocationOp{atom, operands[0], copied(operands[0], operands[1]), 0};
    case DW_OP_const_type:
    case DW_OP_GNU_const_type:
        // The type's offset and the block's length already fill the first two operands, so the
        // block's place goes into the third field, `subRegister`.
        return LocationOp{atom, operands[0], operands[1], copied(operands[1], operands[2])};
    default:
        return LocationOp{atom, operands[0], operands[1], 0};
    }
}

// Stands in both bounds of an entry that is a base address selection in .debug_loc, to tell it
// from an entry that covers code.
constexpr uint64_t noCode = ~uint64_t(0);

// Turns an address range into positions counted from the function's low_pc. With low 0x1100,
// 0x1080 to 0x1180 is clipped to [0, 0x80), and 0x2010 to 0x2020 becomes [0xf10, 0xf20). Only the
// lower side is clipped, because the origin holds no end of the function.
std::optional<std::pair<uint64_t, uint64_t>> oracleBounds(uint64_t begin, uint64_t end, const PositionOrigin& origin) {
    // Equal bounds cover no code; inverted ones are dropped with them.
    if (begin >= end) return std::nullopt;
    // Outside a function there is nothing to count from, so the addresses stay absolute.
    if (!origin.inFunction) return std::make_pair(begin, end);
    // A range that ends at or before the function's start has no position in it. Without this test
    // the unsigned `end - origin.low` below would wrap for an earlier end.
    if (end <= origin.low) return std::nullopt;
    return std::make_pair(std::max(begin, origin.low) - origin.low, end - origin.low);
}

// Reads one attribute through libdwarf into `target`, and returns the list's section offset for a
// .debug_loclists list, nothing for the other kinds. Entries over no code are left out, and
// `target` is assigned at the very end, so a throw on the way leaves it as it was.
std::optional<uint64_t> oracleList(Dwarf_Die dieHandle, Dwarf_Attribute attribute, const PositionOrigin& origin,
                                   UnitBytes& bytes, dwarf_info::OperationStore& operations, LocationList& target) {
    using dwarf_info::requireOk;
    Dwarf_Loc_Head_c opened = nullptr;
    Dwarf_Unsigned count = 0;
    Dwarf_Error error = nullptr;
    requireOk(dwarf_get_loclist_c(attribute, &opened, &count, &error), error, messages::unhandled);
    const dwarf_info::LocationHead head(opened);
    // Filled in anew by each entry call below. If there are no entries it stays unknown, and no
    // list offset is returned.
    Dwarf_Small listKind = DW_LKIND_unknown;
    std::optional<uint64_t> listOffset;
    LocationList entries;
    // Default locations are gathered apart from the rest, because they go first in the result
    // wherever they stand in the list.
    LocationList defaults;
    std::vector<LocationOp> ops;
    for (Dwarf_Unsigned i = 0; i < count; ++i) {
        Dwarf_Small entryKind = 0;
        Dwarf_Unsigned rawLow = 0;
        Dwarf_Unsigned rawHigh = 0;
        Dwarf_Bool addressesUnavailable = false;
        Dwarf_Addr low = 0;
        Dwarf_Addr high = 0;
        Dwarf_Unsigned operationCount = 0;
        Dwarf_Locdesc_c description = nullptr;
        Dwarf_Unsigned expressionOffset = 0;
        Dwarf_Unsigned entryOffset = 0;
        requireOk(dwarf_get_locdesc_entry_d(head.get(), i, &entryKind, &rawLow, &rawHigh, &addressesUnavailable,
                                            &low, &high, &operationCount, &description, &listKind,
                                            &expressionOffset, &entryOffset, &error),
                  error, messages::unhandled);
        if (listKind == DW_LKIND_loclists) {
            // Set before the skip below, so that a list made of nothing but DW_LLE_end_of_list
            // still reports its offset. The DWARF 5 test expects that offset together with an
            // empty list of entries.
            listOffset = entryOffset;
            if (holdsNoDescription(entryKind)) continue;
        }
        // Points into one of the two vectors, so it holds only until that vector grows again. It
        // is used up within this pass, before the next emplace_back.
        LocationListEntry* entry = nullptr;
        if (listKind == DW_LKIND_expression) {
            // A plain expression has no range. Its bounds keep their initial values, which print
            // as [0, 0).
            entry = &entries.emplace_back();
        } else if (entryKind == DW_LLE_base_address) {
            // Reached for .debug_loc, since the DWARF 5 kind was skipped above. Here the selection
            // is kept as an entry of its own, with both bounds set to `noCode`.
            entry = &entries.emplace_back();
            entry->lowPc = entry->highPc = noCode;
        } else if (entryKind == DW_LLE_default_location) {
            entry = &defaults.emplace_back();
        } else {
            // An index past .debug_addr leaves the bounds unknown. Such an entry is treated like
            // one over no code.
            const auto bounds = addressesUnavailable ? std::nullopt : oracleBounds(low, high, origin);
            // Leaves before the operations are read, so the blocks of a dropped entry are not
            // copied into `bytes` either.
            if (!bounds) continue;
            entry = &entries.emplace_back();
            entry->lowPc = bounds->first;
            entry->highPc = bounds->second;
        }
        ops.clear();
        for (Dwarf_Unsigned j = 0; j < operationCount; ++j) {
            Dwarf_Small atom = 0;
            Dwarf_Unsigned operands[3] = {};
            Dwarf_Unsigned rawOperands[3] = {};
            Dwarf_Unsigned branchOffset = 0;
            // Asks for the operands twice, as libdwarf interprets them and as they are encoded. Of
            // the raw ones the first is passed on, for the operations that hold an index.
            requireOk(dwarf_get_location_op_value_d(description, j, &atom, &operands[0], &operands[1], &operands[2],
                                                    &rawOperands[0], &rawOperands[1], &rawOperands[2],
                                                    &branchOffset, &error),
                      error, messages::unhandled);
            ops.push_back(oracleOperation(dieHandle, bytes, atom, operands, rawOperands[0]));
        }
        // The entry keeps a handle to its operations, not the operations themselves. `operations`
        // must therefore outlive any use of the entry, as in describe(), which looks them up
        // there.
        entry->ops = operations.add(ops);
    }
    // Defaults first, then the other entries in the order of the list. The decoder has to give
    // this same order, since the readings are compared entry by entry.
    defaults.insert(defaults.end(), entries.begin(), entries.end());
    target = std::move(defaults);
    return listOffset;
}

// ---- Comparing ----------------------------------------------------------

std::string hex(const unsigned char* data, uint64_t length) {
    // Makes a block that `bytes` cannot find visible in the text, apart from a block that is found
    // and empty.
    if (data == nullptr) return "(no bytes)";
    std::ostringstream out;
    // The width applies to one output only, so it is set again for each byte. The conversion to
    // unsigned makes the stream print a number where it would print a character.
    for (uint64_t i = 0; i < length; ++i) out << std::hex << std::setw(2) << std::setfill('0') << unsigned{data[i]};
    return out.str();
}

// An operation with its block operand shown by its bytes, not by where
// they were copied to.
std::string describe(const LocationOp& op, const UnitBytes& bytes) {
    // Both paths copy blocks into stores of their own, where equal blocks may lie at different
    // offsets. Text that shows the bytes compares equal when the content is equal.
    std::ostringstream out;
    out << std::hex << "op " << unsigned{op.atom};
    switch (op.atom) {
    case DW_OP_GNU_entry_value:
    case DW_OP_implicit_value:
        // For these, operand1 is the block's length and operand2 its offset: entry_value over
        // DW_OP_reg5 prints as "op f3 1 [55] 0".
        out << " " << op.operand1 << " [" << hex(bytes.find(op.operand2, op.operand1), op.operand1) << "] "
            << op.subRegister;
        break;
    case DW_OP_const_type:
    case DW_OP_GNU_const_type:
        // For these, operand2 is the length and `subRegister` the offset: type 0x30 with the bytes
        // aa bb prints as "op a4 30 2 [aabb]".
        out << " " << op.operand1 << " " << op.operand2 << " ["
            << hex(bytes.find(op.subRegister, op.operand2), op.operand2) << "]";
        break;
    default:
        out << " " << op.operand1 << " " << op.operand2 << " " << op.subRegister;
    }
    return out.str();
}

// One line per entry, the bounds first and then its operations, all in hex: DW_OP_reg1 over the
// function's first 0x20 bytes gives "[0, 20) op 51 0 0 0". The expected values in the tests below
// are written in this form, so a change here changes them all.
std::vector<std::string> describe(const LocationList& list, const UnitBytes& bytes,
                                  const dwarf_info::OperationStore& operations) {
    std::vector<std::string> lines;
    for (const LocationListEntry& entry : list) {
        std::ostringstream out;
        out << std::hex << "[" << entry.lowPc << ", " << entry.highPc << ")";
        for (const LocationOp& op : operations.find(entry.ops)) out << " " << describe(op, bytes);
        lines.push_back(out.str());
    }
    return lines;
}

// One attribute's location as one path reads it, or its failure.
struct Reading {
    std::vector<std::string> entries;
    std::optional<uint64_t> listOffset;
    std::string error;  // empty when read
};

// Runs one reader with stores of its own, so that neither reader can lean on what the other left
// behind. An exception becomes part of the result, which lets two failures be compared like two
// successes.
Reading readWith(
    const std::function<std::optional<uint64_t>(UnitBytes&, dwarf_info::OperationStore&, LocationList&)>& read) {
    Reading reading;
    UnitBytes bytes;
    dwarf_info::OperationStore operations;
    LocationList list;
    try {
        reading.listOffset = read(bytes, operations, list);
        // The text is built here because `bytes` and `operations` end with this call, and the
        // entries mean nothing without them.
        reading.entries = describe(list, bytes, operations);
    } catch (const std::exception& e) {
        reading.error = e.what();
        // An empty error stands for success, so a failure that brings no text must be given one.
        if (reading.error.empty()) reading.error = "(no text)";
    }
    return reading;
}

// The two must agree on whether the location can be read at all, then on every entry and on the
// list's offset. The ASSERT leaves this function alone, not its caller, so the walk goes on after
// a mismatch.
void expectSameReading(const Reading& decoded, const Reading& oracle) {
    ASSERT_EQ(decoded.error.empty(), oracle.error.empty())
        << "decoder: " << decoded.error << "\nlibdwarf: " << oracle.error;
    if (!oracle.error.empty()) {
        // rfind from position 0 tests for a prefix. Beyond that prefix the texts may differ:
        // libdwarf's message is not compared with the decoder's.
        EXPECT_EQ(decoded.error.rfind(messages::unhandled, 0), 0u) << decoded.error;
        return;
    }
    EXPECT_EQ(decoded.entries, oracle.entries);
    EXPECT_EQ(decoded.listOffset, oracle.listOffset);
}

// ---- Walking every location attribute of a file ---------------------------

struct FileCounts {
    std::size_t compared = 0;
    std::size_t lists = 0;   // of them, lists with at least one entry
    std::size_t failed = 0;  // of them, refused by both
};

// Tells whether the attribute's value is a location that both readers can take. An attribute
// outside the list counts only with class exprloc; a DWARF 2 or 3 block on it is left out, since a
// block may hold something other than an expression.
bool isLocationAttribute(uint16_t code, uint32_t formClass) {
    switch (code) {
    case DW_AT_location:
    case DW_AT_data_member_location:
    case DW_AT_frame_base:
    case DW_AT_vtable_elem_location:
    case DW_AT_segment:
        // A constant here is a plain number, such as a member's offset in its structure, and has
        // no operations to decode.
        return formClass != dwarf_info::classConstant;
    default:
        return formClass == dwarf_info::classExprloc;
    }
}

// Opens one file and walks the DIE trees of its units, handing each location to both readers. The
// constructor may throw for a file it cannot take; compareFile() catches that.
class FileWalk {
public:
    explicit FileWalk(const std::string& path) : file_(path) {
        // The debug handle is asked for after this call, and the list tables and the section input
        // are then built from the same open file.
        file_.initDwarf();
        debug_ = file_.debug();
        tables_.emplace(file_.elf());
        input_.emplace(file_.elf());
    }

    FileCounts compareEveryLocation() {
        FileCounts counts;
        Dwarf_Unsigned headerLength = 0, abbrevOffset = 0, typeOffset = 0, next = 0;
        Dwarf_Half version = 0, addressSize = 0, lengthSize = 0, extensionSize = 0, headerType = 0;
        Dwarf_Sig8 signature;
        Dwarf_Error error = nullptr;
        for (;;) {
            // libdwarf keeps the current unit inside the debug handle, and each call moves it on
            // by one. The 1 selects .debug_info.
            const int result = dwarf_next_cu_header_d(debug_, 1, &headerLength, &version, &abbrevOffset,
                                                      &addressSize, &lengthSize, &extensionSize, &signature,
                                                      &typeOffset, &next, &headerType, &error);
            // The end of the units and a broken header both end the walk; what was counted up to
            // there is still returned.
            if (result != DW_DLV_OK) {
                dwarf_info::discardError(debug_, error);
                break;
            }
            Dwarf_Die root = nullptr;
            // With no DIE given, this returns the root of the unit whose header was just read, so
            // it has to follow the header call directly.
            if (dwarf_siblingof_b(debug_, nullptr, 1, &root, &error) != DW_DLV_OK) {
                dwarf_info::discardError(debug_, error);
                break;
            }
            // Scoped to this pass, so it also ends when the pass is cut short by the `continue`
            // below.
            const dwarf_info::DwarfAllocation owner(debug_, root, DW_DLA_DIE);
            dwarf_info::LocationUnit unit;
            try {
                // Collects what the decoder needs to know of the unit, such as its base address.
                // If that cannot be read, this unit is passed over and the next one is tried.
                unit = dwarf_info::readLocationUnit(debug_, root, version, addressSize, lengthSize);
            } catch (const std::exception&) {
                continue;
            }
            walk(root, root, unit, PositionOrigin{}, counts, 0);
        }
        return counts;
    }

private:
    // Visits a DIE and then its children, depth first. `origin` is taken by value: a subprogram
    // changes it for what lies below it, while its siblings keep the one they were given.
    void walk(Dwarf_Die root, Dwarf_Die die, const dwarf_info::LocationUnit& unit, PositionOrigin origin,
              FileCounts& counts, int depth) {
        Dwarf_Error error = nullptr;
        // Comes before the origin changes, so a subprogram's own attributes, DW_AT_frame_base
        // among them, are read with the origin of the DIE around it.
        compareAttributes(root, die, unit, origin, counts);
        Dwarf_Half tag = 0;
        if (dwarf_tag(die, &tag, &error) != DW_DLV_OK) return;
        if (tag == DW_TAG_subprogram) {
            // The children's positions count from the nearest subprogram.
            Dwarf_Addr low = 0;
            // A subprogram without a low_pc, such as a declaration, resets the origin to none. Its
            // children then keep absolute addresses and do not count from an outer function.
            const int found = dwarf_lowpc(die, &low, &error);
            dwarf_info::discardError(debug_, error);
            origin = found == DW_DLV_OK ? PositionOrigin{low, true} : PositionOrigin{};
        }
        // Bounds the recursion on deeply nested input. The DIE at this depth has had its
        // attributes compared by now; its children are not visited.
        if (depth > 200) return;
        Dwarf_Die child = nullptr;
        if (dwarf_child(die, &child, &error) != DW_DLV_OK) {
            dwarf_info::discardError(debug_, error);
            return;
        }
        while (child != nullptr) {
            // Owns this child for one pass. The sibling is looked up from it further down, while
            // it is still alive.
            const dwarf_info::DwarfAllocation owner(debug_, child, DW_DLA_DIE);
            walk(root, child, unit, origin, counts, depth + 1);
            Dwarf_Die sibling = nullptr;
            if (dwarf_siblingof_b(debug_, child, 1, &sibling, &error) != DW_DLV_OK) {
                dwarf_info::discardError(debug_, error);
                // The last sibling and a failed lookup look alike here: the null ends the loop.
                sibling = nullptr;
            }
            child = sibling;
        }
    }

    // Hands each location attribute of one DIE to both readers and adds to the counts.
    void compareAttributes(Dwarf_Die root, Dwarf_Die die, const dwarf_info::LocationUnit& unit,
                           const PositionOrigin& origin, FileCounts& counts) {
        Dwarf_Error error = nullptr;
        Dwarf_Attribute* list = nullptr;
        Dwarf_Signed count = 0;
        if (dwarf_attrlist(die, &list, &count, &error) != DW_DLV_OK) {
            dwarf_info::discardError(debug_, error);
            return;
        }
        // The array and the attributes in it are separate libdwarf allocations. This one covers
        // the array, and each attribute gets its own owner in the loop.
        const dwarf_info::DwarfAllocation listOwner(debug_, list, DW_DLA_LIST);
        for (Dwarf_Signed i = 0; i < count; ++i) {
            const dwarf_info::DwarfAllocation owner(debug_, list[i], DW_DLA_ATTR);
            Dwarf_Half code = 0;
            Dwarf_Half form = 0;
            if (dwarf_whatattr(list[i], &code, &error) != DW_DLV_OK || dwarf_whatform(list[i], &form, &error) != DW_DLV_OK) {
                dwarf_info::discardError(debug_, error);
                continue;
            }
            // The version matters: DW_FORM_data4 on DW_AT_location points to a list in DWARF 3,
            // while from DWARF 4 on it is a constant.
            const uint32_t formClass = dwarf_info::formClassOf(unit.version, code, unit.offsetSize, form);
            if (!isLocationAttribute(code, formClass)) continue;
            // A DWARF 5 list must first pass the table check, because libdwarf follows its offsets
            // without one. Lists of .debug_loc go to both readers directly.
            if (unit.version >= 5 && (formClass == dwarf_info::classLoclist || formClass == dwarf_info::classLoclistptr) &&
                !listIsParsed(root, list[i], form)) {
                continue;  // refused before either reader sees it
            }
            // Names the attribute in any failure below; with thousands of comparisons a bare
            // mismatch could not be placed.
            SCOPED_TRACE("attribute 0x" + hexNumber(code) + " form 0x" + hexNumber(form) + " of DIE 0x" +
                         hexNumber(dieOffset(die)));
            const Reading oracle = readWith([&](UnitBytes& bytes, dwarf_info::OperationStore& operations, LocationList& target) {
                return oracleList(die, list[i], origin, bytes, operations, target);
            });
            const Reading decoded = readWith([&](UnitBytes& bytes, dwarf_info::OperationStore& operations, LocationList& target) {
                // Here libdwarf is used just to get at the attribute's value. The list and its
                // expressions are then decoded from the file's sections, with the same origin the
                // oracle was given.
                const dwarf_info::AttributeLocation location(debug_, list[i], unit.version);
                return dwarf_info::decodeLocationList(input_->sections(), unit, location.source(), origin, bytes,
                                                      operations, input_->scratch(), target);
            });
            expectSameReading(decoded, oracle);
            ++counts.compared;
            // Adds 1 for a failure. When the readers disagree the oracle decides, and
            // expectSameReading() has reported the mismatch by then.
            counts.failed += !oracle.error.empty();
            // An expression also yields an entry, so it is told apart by its class. A refused list
            // does not count, as a failed reading has no entries.
            counts.lists += formClass != dwarf_info::classExprloc && formClass != dwarf_info::classBlock &&
                            !oracle.entries.empty();
        }
    }

    // Asks the list tables whether this list may be read. `value` is an index for DW_FORM_loclistx
    // and a section offset for the other forms; the form is passed along to tell which. A value
    // that cannot be read counts as a refusal.
    bool listIsParsed(Dwarf_Die root, Dwarf_Attribute attribute, Dwarf_Half form) {
        Dwarf_Error error = nullptr;
        uint64_t value = 0;
        if (form == DW_FORM_loclistx) {
            Dwarf_Unsigned index = 0;
            if (dwarf_formudata(attribute, &index, &error) != DW_DLV_OK) return false;
            value = index;
        } else {
            Dwarf_Off offset = 0;
            if (dwarf_global_formref(attribute, &offset, &error) != DW_DLV_OK) return false;
            value = offset;
        }
        try {
            tables_->requireList(dwarf_info::ListSection::locations, debug_, root, form, value);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Used for the trace text alone, so a failed call simply shows as offset 0.
    uint64_t dieOffset(Dwarf_Die die) {
        Dwarf_Off offset = 0;
        Dwarf_Error error = nullptr;
        dwarf_dieoffset(die, &offset, &error);
        return offset;
    }
    static std::string hexNumber(uint64_t value) {
        std::ostringstream out;
        out << std::hex << value;
        return out.str();
    }

    // Declared first and so destroyed last: the members below are obtained or built from this open
    // file.
    dwarf_info::DwarfFile file_;
    Dwarf_Debug debug_ = nullptr;
    // Optional because it can be built only in the constructor's body, once `file_` has been set
    // up.
    std::optional<dwarf_info::ListTables> tables_;
    std::optional<dwarf_info::LocationInput> input_;
};

// Compares every location of the file; nothing when libdwarf cannot open
// it or its list tables are refused (no location of it is read then).
FileCounts compareFile(const std::string& path) {
    // The optional keeps the constructor inside the try and the walk outside it. An exception that
    // escapes the comparison itself is thus not mistaken for a file that cannot be opened.
    std::optional<FileWalk> walk;
    try {
        walk.emplace(path);
    } catch (const std::exception&) {
        // Zero counts are the one sign that nothing was compared, so callers have to check the
        // counts.
        return {};
    }
    return walk->compareEveryLocation();
}

TEST(LocationDecoder, ReadsEveryFixtureAsLibdwarfDoes) {
    const std::vector<std::string> paths = test_support::fixtureObjects();
    // Without a floor, an empty list of fixtures would let this test pass with nothing read.
    ASSERT_GT(paths.size(), 100u);
    FileCounts total;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const FileCounts counts = compareFile(path);
        total.compared += counts.compared;
        total.lists += counts.lists;
        total.failed += counts.failed;
    }
    // The comparison saw real lists and expressions, not only failures.
    EXPECT_GT(total.lists, 1000u);
    // `failed` is part of `compared`, so the subtraction cannot wrap.
    EXPECT_GT(total.compared - total.failed, 5000u);
}

// ---- Hand-made units ----------------------------------------------------

using test_support::fixed;
using test_support::join;
using test_support::sleb;
using test_support::uleb;

constexpr uint64_t unitLow = 0x1000;      // the root's low_pc
// Lies 0x100 above the unit's low_pc, so that counting from the wrong one of the two shows: unit
// offset 0x100 must come out as position 0.
constexpr uint64_t functionLow = 0x1100;  // the subprogram's

// A variable's DW_AT_location: an expression, or a list's offset or index.
struct Location {
    // Decides which of the fields below counts: `expression` for the first form, `value` for the
    // other two.
    enum class Form { expression, offset, index } form = Form::expression;
    Bytes expression;
    uint64_t value = 0;
};

// One unit of `version` (8-byte addresses): a root with DW_AT_low_pc (and
// for DWARF 5 DW_AT_addr_base and DW_AT_loclists_base), a subprogram, and
// one variable in it per location. `lists` is .debug_loc before DWARF 5,
// the lists of one .debug_loclists table after its offset array (of
// `listOffsets`) for DWARF 5; `addresses` fill .debug_addr.
struct UnitPlan {
    uint16_t version = 4;
    std::vector<Location> locations;
    Bytes lists;
    // Counted from the start of the offset array, as DW_AT_loclists_base requires, and not from
    // the start of the section. With four lists the array takes 16 bytes, so the first list has
    // offset 16 here and lies at 12 + 16 = 28 in the section.
    std::vector<uint64_t> listOffsets;
    std::vector<uint64_t> addresses;

    // Where the first list begins in its section.
    uint64_t listsStart() const { return version >= 5 ? 12 + 4 * listOffsets.size() : 0; }

    // Lays out the sections by hand. The abbreviations and the DIE bytes have to list the same
    // attributes in the same order, since a reader matches them by position alone.
    void write(const std::string& path) const {
        const bool dwarf5 = version >= 5;
        // DW_FORM_exprloc begins with DWARF 4. The older DW_FORM_block1 has a one-byte length, so
        // an expression for versions 2 and 3 may be 255 bytes at most.
        const uint8_t expressionForm = version >= 4 ? DW_FORM_exprloc : DW_FORM_block1;
        // Before DWARF 4 a list's offset is written as DW_FORM_data4, which is a plain constant
        // from then on.
        const uint8_t offsetForm = version >= 4 ? DW_FORM_sec_offset : DW_FORM_data4;
        Bytes abbrev{1, DW_TAG_compile_unit, DW_CHILDREN_yes, DW_AT_low_pc, DW_FORM_addr};
        // Attribute codes are ULEB128. Those written as a single byte are below 0x80;
        // DW_AT_loclists_base is 0x8c and takes two, hence uleb().
        if (dwarf5) abbrev = join({abbrev, {DW_AT_addr_base, DW_FORM_sec_offset}, uleb(DW_AT_loclists_base), {DW_FORM_sec_offset}});
        abbrev.insert(abbrev.end(), {0, 0, 2, DW_TAG_subprogram, DW_CHILDREN_yes, DW_AT_low_pc, DW_FORM_addr, 0, 0});
        abbrev.insert(abbrev.end(), {3, DW_TAG_variable, DW_CHILDREN_no, DW_AT_location, expressionForm, 0, 0});
        abbrev.insert(abbrev.end(), {4, DW_TAG_variable, DW_CHILDREN_no, DW_AT_location, offsetForm, 0, 0});
        // The third zero ends the whole table. This abbreviation is declared in every version but
        // used only by locations of the index form.
        abbrev.insert(abbrev.end(), {5, DW_TAG_variable, DW_CHILDREN_no, DW_AT_location, DW_FORM_loclistx, 0, 0, 0});

        Bytes dies = join({{1}, fixed(unitLow, 8)});
        // Both bases point just past a header: 8 bytes in .debug_addr (length 4, version 2, two
        // sizes of 1), and 12 in .debug_loclists, whose header has a 4-byte entry count more.
        // unit() has to name the same two values.
        if (dwarf5) dies = join({dies, fixed(8, 4), fixed(12, 4)});
        dies = join({dies, {2}, fixed(functionLow, 8)});
        for (const Location& location : locations) {
            switch (location.form) {
            case Location::Form::expression:
                // Matches the form chosen above: a ULEB128 length for DW_FORM_exprloc, a single
                // byte for DW_FORM_block1.
                dies = join({dies, {3}, version >= 4 ? uleb(location.expression.size()) : fixed(location.expression.size(), 1),
                             location.expression});
                break;
            case Location::Form::offset:
                dies = join({dies, {4}, fixed(location.value, 4)});
                break;
            case Location::Form::index:
                dies = join({dies, {5}, uleb(location.value)});
                break;
            }
        }
        // The first null entry ends the subprogram's children, the second the root's.
        dies = join({dies, {0, 0}});
        // DWARF 5 adds the unit type and puts the address size before the abbreviation offset;
        // older headers have them the other way round.
        const Bytes header = dwarf5 ? join({fixed(5, 2), {DW_UT_compile, 8}, fixed(0, 4)})
                                    : join({fixed(version, 2), fixed(0, 4), {8}});
        // The unit's length does not count its own four bytes. The same goes for the list and
        // address tables below.
        const Bytes info = join({fixed(header.size() + dies.size(), 4), header, dies});

        test_support::ElfBuilder builder;
        builder.section({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 16, Bytes(16, 0x90)});
        builder.section({".debug_abbrev", SHT_PROGBITS, 0, 0, 0, 1, abbrev});
        builder.section({".debug_info", SHT_PROGBITS, 0, 0, 0, 1, info});
        if (!lists.empty()) builder.section({dwarf5 ? ".debug_loclists" : ".debug_loc", SHT_PROGBITS, 0, 0, 0, 1, listSection()});
        if (!addresses.empty()) builder.section({".debug_addr", SHT_PROGBITS, 0, 0, 0, 1, addrSection()});
        builder.write(path);
    }

    // The lists as they stand in their section. For DWARF 5 that means a table header and the
    // offset array come first, so the result is not empty even when there are no lists.
    Bytes listSection() const {
        if (version < 5) return lists;
        // Version 5, 8-byte addresses, no segment selectors, then the number of offsets. With the
        // 4-byte length in front, the offset array begins at byte 12.
        Bytes table = join({fixed(5, 2), {8, 0}, fixed(listOffsets.size(), 4)});
        for (uint64_t offset : listOffsets) table = join({table, fixed(offset, 4)});
        table = join({table, lists});
        return join({fixed(table.size(), 4), table});
    }
    // A .debug_addr table with one 8-byte slot per address; index i lies at 8 + 8 * i in the
    // section.
    Bytes addrSection() const {
        Bytes table = join({fixed(5, 2), {8, 0}});
        for (uint64_t address : addresses) table = join({table, fixed(address, 8)});
        return join({fixed(table.size(), 4), table});
    }

    // The facts that readLocationUnit() would gather from the written file, set by hand so that
    // the decoder can run on bytes in memory. They must agree with what write() puts into the root
    // DIE.
    dwarf_info::LocationUnit unit() const {
        dwarf_info::LocationUnit unit;
        unit.version = version;
        unit.baseAddress = unitLow;
        if (version >= 5) {
            unit.addrBase = 8;
            unit.loclistsBase = 12;
        }
        return unit;
    }
};

// Both readers over every location of the unit, and the decoder's
// readings, in the order of `plan.locations`.
std::vector<Reading> compareUnit(const UnitPlan& plan, const std::string& path) {
    // Works in two rounds: the written file goes through both readers, then the decoder alone runs
    // on the same bytes in memory, and those second readings are returned for tests that pin
    // values.
    plan.write(path);
    const FileCounts counts = compareFile(path);
    // compareFile() returns zeros for a file it cannot open and passes over lists the tables
    // refuse. This check turns either into a failure, so a DWARF 5 plan must have tables that pass
    // as a whole.
    EXPECT_EQ(counts.compared, plan.locations.size());
    // `sections` points into this vector and the next, so both have to live until the loop is
    // done.
    const Bytes lists = plan.listSection();
    const Bytes addresses = plan.addresses.empty() ? Bytes{} : plan.addrSection();
    dwarf_info::LocationSections sections;
    (plan.version >= 5 ? sections.loclists : sections.loc) = {lists.empty() ? nullptr : lists.data(), lists.size()};
    sections.addr = {addresses.empty() ? nullptr : addresses.data(), addresses.size()};
    std::vector<Reading> readings;
    for (const Location& location : plan.locations) {
        readings.push_back(readWith([&](UnitBytes& bytes, dwarf_info::OperationStore& operations, LocationList& target) {
            dwarf_info::LocationSource source;
            switch (location.form) {
            case Location::Form::expression:
                source = dwarf_info::LocationSource::expressionOf(location.expression.data(), location.expression.size());
                break;
            case Location::Form::offset:
                source = dwarf_info::LocationSource::listAt(location.value);
                break;
            case Location::Form::index:
                source = dwarf_info::LocationSource::listIndexed(location.value);
                break;
            }
            dwarf_info::LocationScratch scratch;
            // The origin is given directly here; in the written file the walk finds the same one
            // from the subprogram's DW_AT_low_pc.
            return dwarf_info::decodeLocationList(sections, plan.unit(), source, PositionOrigin{functionLow, true},
                                                  bytes, operations, scratch, target);
        }));
    }
    return readings;
}

Location expression(Bytes bytes) { return {Location::Form::expression, std::move(bytes), 0}; }
// The offset counts from the start of the section, so for DWARF 5 it includes the table's header
// and offset array.
Location listAt(uint64_t offset) { return {Location::Form::offset, {}, offset}; }
Location listIndexed(uint64_t index) { return {Location::Form::index, {}, index}; }

// An expression of .debug_loc (2-byte length) or .debug_loclists (ULEB).
Bytes counted(const Bytes& expression, bool dwarf5) {
    return join({dwarf5 ? uleb(expression.size()) : fixed(expression.size(), 2), expression});
}

// Operations of every kind with operands that show their sizes and signs,
// each on its own and at DWARF 2 (DW_OP_implicit_pointer's reference is an
// address there) to 5.
std::vector<Bytes> everyOperation() {
    // Used on its own and as the stock that the random test draws from. The first byte of each
    // item is its operation code, which both users rely on.
    std::vector<Bytes> ops;
    // The literal and register codes lie next to each other, so one loop covers all 64 of them.
    for (unsigned atom = DW_OP_lit0; atom <= DW_OP_reg31; ++atom) ops.push_back({static_cast<unsigned char>(atom)});
    // Takes every fifth register, from 0 to 30. The offset -70 is below -64 and so needs two
    // SLEB128 bytes.
    for (unsigned atom = DW_OP_breg0; atom <= DW_OP_breg31; atom += 5) ops.push_back(join({{static_cast<unsigned char>(atom)}, sleb(-70)}));
    for (unsigned char atom : {DW_OP_deref, DW_OP_dup, DW_OP_drop, DW_OP_over, DW_OP_swap, DW_OP_rot, DW_OP_xderef,
                               DW_OP_abs, DW_OP_and, DW_OP_div, DW_OP_minus, DW_OP_mod, DW_OP_mul, DW_OP_neg,
                               DW_OP_not, DW_OP_or, DW_OP_plus, DW_OP_shl, DW_OP_shr, DW_OP_shra, DW_OP_xor,
                               DW_OP_eq, DW_OP_ge, DW_OP_gt, DW_OP_le, DW_OP_lt, DW_OP_ne, DW_OP_nop,
                               DW_OP_push_object_address, DW_OP_form_tls_address, DW_OP_call_frame_cfa,
                               DW_OP_stack_value, DW_OP_GNU_push_tls_address, DW_OP_GNU_uninit}) {
        ops.push_back({atom});
    }
    // Its DIE offset is read but not stepped over: what follows is read as
    // operations (here four DW_OP_nop).
    ops.push_back({DW_OP_GNU_variable_value, DW_OP_nop, DW_OP_nop, DW_OP_nop, DW_OP_nop});
    // The bytes all differ, which shows a wrong byte order, and each has its top bit set, which
    // shows a missing or wrong sign extension at any size.
    const Bytes eight{0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8};
    for (unsigned char atom : {DW_OP_addr, DW_OP_const8u, DW_OP_const8s}) ops.push_back(join({{atom}, eight}));
    for (unsigned char atom : {DW_OP_const1u, DW_OP_const1s, DW_OP_pick, DW_OP_deref_size, DW_OP_xderef_size}) ops.push_back({atom, 0xf0});
    // Little-endian 0xf010, which is 61456 unsigned and -4080 signed. The next loop gives the
    // branches a positive distance as well.
    for (unsigned char atom : {DW_OP_const2u, DW_OP_const2s, DW_OP_skip, DW_OP_bra, DW_OP_call2}) ops.push_back({atom, 0x10, 0xf0});
    for (unsigned char atom : {DW_OP_skip, DW_OP_bra}) ops.push_back({atom, 0x10, 0x70});
    for (unsigned char atom : {DW_OP_const4u, DW_OP_const4s, DW_OP_call4, DW_OP_call_ref, DW_OP_GNU_parameter_ref}) {
        ops.push_back({atom, 1, 2, 3, 0xf4});
    }
    for (unsigned char atom : {DW_OP_constu, DW_OP_plus_uconst, DW_OP_regx, DW_OP_piece, DW_OP_convert, DW_OP_GNU_convert,
                               DW_OP_reinterpret, DW_OP_GNU_reinterpret, DW_OP_GNU_addr_index, DW_OP_GNU_const_index}) {
        // 300 takes two ULEB128 bytes; the all-ones value on the next line takes ten, the longest
        // a 64-bit value needs.
        ops.push_back(join({{atom}, uleb(300)}));
        ops.push_back(join({{atom}, uleb(~uint64_t{0})}));
    }
    for (unsigned char atom : {DW_OP_consts, DW_OP_fbreg}) {
        // 63 and -64 are the last values that fit one SLEB128 byte, and the two extremes need ten.
        for (int64_t value : {int64_t{-1}, int64_t{63}, int64_t{-64}, INT64_MIN, INT64_MAX}) ops.push_back(join({{atom}, sleb(value)}));
    }
    ops.push_back(join({{DW_OP_bregx}, uleb(17), sleb(-3)}));
    for (unsigned char atom : {DW_OP_bit_piece, DW_OP_regval_type, DW_OP_GNU_regval_type}) ops.push_back(join({{atom}, uleb(129), uleb(7)}));
    for (unsigned char atom : {DW_OP_deref_type, DW_OP_GNU_deref_type, DW_OP_xderef_type}) ops.push_back(join({{atom, 4}, uleb(200)}));
    // Fits both sizes of the reference. At 8 bytes it takes all of `eight`, and the offset is -9.
    // At 4 bytes it takes 81 92 a3 b4; the other four bytes have their continuation bit set and
    // run on into the last one, so the offset is a five-byte SLEB128 and nothing is left over.
    for (unsigned char atom : {DW_OP_implicit_pointer, DW_OP_GNU_implicit_pointer}) ops.push_back(join({{atom}, eight, sleb(-9)}));
    for (unsigned char atom : {DW_OP_entry_value, DW_OP_GNU_entry_value, DW_OP_implicit_value}) {
        ops.push_back(join({{atom}, uleb(2), {DW_OP_breg5, 0x7f}}));
        // The same operations with an empty block, which must not be looked up as bytes.
        ops.push_back({atom, 0});
    }
    for (unsigned char atom : {DW_OP_const_type, DW_OP_GNU_const_type}) {
        ops.push_back(join({{atom}, uleb(0x30), {3, 0xaa, 0xbb, 0xcc}}));
        ops.push_back(join({{atom}, uleb(0x30), {0}}));
    }
    // The encoded address: encoding 0 is the address size; its value is
    // read from the encoding byte on, and a byte more stepped over.
    for (unsigned char encoding : {0, 1, 2, 4, 8}) {
        // The encoding byte gives the number of address bytes, apart from 0.
        const std::size_t size = encoding == 0 ? 8 : encoding;
        ops.push_back(join({{DW_OP_GNU_encoded_addr, encoding}, Bytes(eight.begin(), eight.begin() + static_cast<std::ptrdiff_t>(size))}));
    }
    // DWARF 5's indexes into .debug_addr (three addresses there).
    for (unsigned char atom : {DW_OP_addrx, DW_OP_constx}) ops.push_back({atom, 2});
    return ops;
}

TEST(LocationDecoder, DecodesEveryOperationAsLibdwarfDoes) {
    test_support::TempDir dir;
    for (uint16_t version : {2, 3, 4, 5}) {
        SCOPED_TRACE("version " + std::to_string(version));
        UnitPlan plan;
        plan.version = version;
        // The operations with an index use 2, so three addresses are the least that resolves them.
        // The last one has its top bit set, to show that it is not sign-extended.
        if (version >= 5) plan.addresses = {0x1000, 0x1234, 0xfedcba9876543210};
        for (const Bytes& op : everyOperation()) {
            // Before DWARF 5 the unit has no address base for these to count from.
            if (version < 5 && (op[0] == DW_OP_addrx || op[0] == DW_OP_constx)) continue;
            // Alone, and between two others so that its size is seen.
            plan.locations.push_back(expression(op));
            // If the decoder took a wrong size for `op`, the closing DW_OP_reg3 would be misread
            // and the two readings would differ.
            plan.locations.push_back(expression(join({{DW_OP_lit1}, op, {DW_OP_reg3}})));
        }
        plan.locations.push_back(expression({}));
        const std::vector<Reading> readings = compareUnit(plan, dir.file("ops" + std::to_string(version) + ".o"));
        for (std::size_t i = 0; i < readings.size(); ++i) {
            SCOPED_TRACE("location " + std::to_string(i));
            // Agreement alone would also hold if both readers refused an operation, so success is
            // asked for separately.
            EXPECT_EQ(readings[i].error, "");
        }
    }
}

// Operands pinned by value: sign extension, the encoded address one byte
// short, DW_OP_addrx resolved, DW_OP_entry_value renamed with its block.
TEST(LocationDecoder, OperandsHoldWhatTheModelAlwaysHeld) {
    struct Case {
        const char* what;
        Bytes expression;
        std::string entry;
    };
    // The encoded address shows the value read from the encoding byte on: bytes 00 88 77 66 55 44
    // 33 22 give 0x2233445566778800, and the last byte, 0x11, is stepped over. With size 1 the
    // value is the encoding byte itself, 1. A skip of fe ff is -2, held as a 64-bit two's
    // complement number.
    const std::vector<Case> cases{
        {"const1s", {DW_OP_const1s, 0x85}, "[0, 0) op 9 ffffffffffffff85 0 0"},
        {"const2s positive", {DW_OP_const2s, 0x85, 0x01}, "[0, 0) op b 185 0 0"},
        {"const4s", {DW_OP_const4s, 1, 2, 3, 0x84}, "[0, 0) op d ffffffff84030201 0 0"},
        {"skip back", {DW_OP_skip, 0xfe, 0xff}, "[0, 0) op 2f fffffffffffffffe 0 0"},
        {"fbreg", join({{DW_OP_fbreg}, sleb(-123456)}), "[0, 0) op 91 fffffffffffe1dc0 0 0"},
        {"bregx", join({{DW_OP_bregx}, uleb(133), sleb(-2)}), "[0, 0) op 92 85 fffffffffffffffe 0"},
        {"uleb of ten bytes", {DW_OP_constu, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
         "[0, 0) op 10 ffffffffffffffff 0 0"},
        {"sleb of ten bytes", {DW_OP_consts, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f},
         "[0, 0) op 11 8000000000000000 0 0"},
        {"lit", {DW_OP_lit7}, "[0, 0) op 37 7 0 0"},
        {"encoded address, size 8", {DW_OP_GNU_encoded_addr, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
         "[0, 0) op f1 2233445566778800 0 0"},
        {"encoded address, size 1", {DW_OP_GNU_encoded_addr, 1, 0x55}, "[0, 0) op f1 1 0 0"},
        {"addrx", {DW_OP_addrx, 1}, "[0, 0) op 3 1234 0 0"},
        {"constx", {DW_OP_constx, 0}, "[0, 0) op 10 1000 0 0"},
        {"entry_value", {DW_OP_entry_value, 1, DW_OP_reg5}, "[0, 0) op f3 1 [55] 0"},
        {"const_type", {DW_OP_const_type, 0x30, 2, 0xaa, 0xbb}, "[0, 0) op a4 30 2 [aabb]"},
        {"implicit_pointer", join({{DW_OP_implicit_pointer}, fixed(0x44, 4), sleb(-1)}),
         "[0, 0) op a0 44 ffffffffffffffff 0"},
    };
    UnitPlan plan;
    plan.version = 5;
    plan.addresses = {0x1000, 0x1234};
    for (const Case& test : cases) plan.locations.push_back(expression(test.expression));
    test_support::TempDir dir;
    const std::vector<Reading> readings = compareUnit(plan, dir.file("operands.o"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(readings[i].error, "");
        // An expression yields one entry, and with no range it prints as [0, 0).
        EXPECT_EQ(readings[i].entries, std::vector<std::string>{cases[i].entry});
    }
}

// Expressions that cannot be decoded, refused by both readers: an unknown
// operation, an encoded address of no known size, a LEB128 of eleven
// bytes, a block longer than the expression, an index past .debug_addr.
TEST(LocationDecoder, RefusesWhatLibdwarfRefuses) {
    // The second case begins with a valid operation: one that cannot be decoded makes the whole
    // expression fail, with no partial result. In the last, the register is there but its offset
    // is cut off.
    const std::vector<Bytes> refused{
        {0x00},
        {DW_OP_lit1, 0xe9, 1, 2, 3},
        {0xff},
        {DW_OP_GNU_encoded_addr, 3, 1, 2, 3},
        {DW_OP_constu, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
        {DW_OP_implicit_value, 5, 1, 2},
        {DW_OP_const_type, 1, 4, 1},
        {DW_OP_addrx, 9},
        {DW_OP_bregx, 1},
    };
    UnitPlan plan;
    plan.version = 5;
    plan.addresses = {0x1000};
    for (const Bytes& bytes : refused) plan.locations.push_back(expression(bytes));
    test_support::TempDir dir;
    const std::vector<Reading> readings = compareUnit(plan, dir.file("refused.o"));
    for (std::size_t i = 0; i < readings.size(); ++i) {
        SCOPED_TRACE("expression " + std::to_string(i));
        // That libdwarf refuses them too was checked inside compareUnit(). Here the text must go
        // on after the prefix with ": ", so that it names a cause.
        EXPECT_EQ(readings[i].error.rfind(std::string(messages::unhandled) + ": ", 0), 0u) << readings[i].error;
    }
}

// Pseudo-random expressions, mostly of known operations with random
// operands, some of random bytes: both readers agree on every one, on what
// it holds or on refusing it.
TEST(LocationDecoder, DecodesRandomExpressionsAsLibdwarfDoes) {
    // The seed is fixed, and the standard fixes this engine's output, so a failing expression
    // comes back on the next run.
    std::mt19937_64 random(20210528);
    const std::vector<Bytes> ops = everyOperation();
    test_support::TempDir dir;
    for (uint16_t version : {3, 5}) {
        UnitPlan plan;
        plan.version = version;
        plan.addresses = {0x1000, 0x2000, 0x3000};
        for (int i = 0; i < 1500; ++i) {
            Bytes bytes;
            const int pieces = 1 + static_cast<int>(random() % 4);
            for (int piece = 0; piece < pieces; ++piece) {
                Bytes op = ops[random() % ops.size()];
                if (random() % 4 == 0) {
                    // Starts at byte 1, which keeps the operation known and varies its operands.
                    for (std::size_t b = 1; b < op.size(); ++b) op[b] = static_cast<unsigned char>(random());
                }
                // Cuts the operation to any length from nothing to whole, so that operands run
                // into the next piece or off the end.
                if (random() % 8 == 0) op.resize(random() % (op.size() + 1));
                if (random() % 16 == 0) op = {static_cast<unsigned char>(random()), static_cast<unsigned char>(random())};
                bytes.insert(bytes.end(), op.begin(), op.end());
            }
            // The limit of DW_FORM_block1 in the version 3 unit. The cut may split an operation,
            // which both readers must then judge alike.
            if (bytes.size() > 255) bytes.resize(255);
            // DW_OP_GNU_variable_value reads bytes past the expression's
            // end, which the decoder never sees.
            std::replace(bytes.begin(), bytes.end(), uint8_t{DW_OP_GNU_variable_value}, uint8_t{DW_OP_nop});
            plan.locations.push_back(expression(bytes));
        }
        SCOPED_TRACE("version " + std::to_string(version));
        // The returned readings are not needed: many of these expressions are refused, and what
        // matters, that both readers agree, is checked inside.
        compareUnit(plan, dir.file("random" + std::to_string(version) + ".o"));
    }
}

// .debug_loc, DWARF 2 to 4: pairs relative to the unit's low_pc until a
// base address selection names another base; bounds as positions in the
// function (low_pc 0x1100), clipped to it, a range over no code dropped.
TEST(LocationDecoder, ReadsDebugLocListsAsLibdwarfDoes) {
    const Bytes reg1{DW_OP_reg1};
    const Bytes entryValue{DW_OP_entry_value, 1, DW_OP_reg4, DW_OP_stack_value};
    // An all-ones begin marks a base address selection in .debug_loc; the end field next to it is
    // the new base.
    const uint64_t selection = ~uint64_t{0};
    // In the second list, base 0x2000 puts 0x10 to 0x20 at 0x2010, position 0xf10. The pair 0x30,
    // 0x30 is empty. After the return to base 0x1000, 0 to 0x50 ends before the function and is
    // dropped, and 0x80 to 0x180 is clipped to [0, 0x80). Sixteen zero bytes end a list.
    std::vector<Bytes> lists{
        join({fixed(0x100, 8), fixed(0x120, 8), counted(reg1, false), fixed(0x120, 8), fixed(0x140, 8),
              counted(entryValue, false), fixed(0, 16)}),
        join({fixed(selection, 8), fixed(0x2000, 8), fixed(0x10, 8), fixed(0x20, 8), counted({DW_OP_reg2}, false),
              fixed(0x30, 8), fixed(0x30, 8), counted(reg1, false), fixed(selection, 8), fixed(0x1000, 8),
              fixed(0, 8), fixed(0x50, 8), counted(reg1, false), fixed(0x80, 8), fixed(0x180, 8),
              counted({DW_OP_fbreg, 0x7c}, false), fixed(0, 16)}),
        fixed(0, 16),
        join({fixed(selection, 8), fixed(0x1100, 8), fixed(0, 16)}),
    };
    std::vector<std::vector<std::string>> expected{
        {"[0, 20) op 51 0 0 0", "[20, 40) op f3 1 [54] 0 op 9f 0 0 0"},
        {"[ffffffffffffffff, ffffffffffffffff)", "[f10, f20) op 52 0 0 0", "[ffffffffffffffff, ffffffffffffffff)",
         "[0, 80) op 91 fffffffffffffffc 0 0"},
        {},
        {"[ffffffffffffffff, ffffffffffffffff)"},
    };
    test_support::TempDir dir;
    for (uint16_t version : {2, 3, 4}) {
        SCOPED_TRACE("version " + std::to_string(version));
        UnitPlan plan;
        plan.version = version;
        for (const Bytes& list : lists) {
            // The section's size so far is where this list is about to begin, so the location
            // comes before the insertion.
            plan.locations.push_back(listAt(plan.lists.size()));
            plan.lists.insert(plan.lists.end(), list.begin(), list.end());
        }
        plan.locations.push_back(listAt(plan.lists.size() + 4));  // past the section
        // Has no expected value below: whatever the bytes from there on mean, compareUnit()
        // requires both readers to take them the same way.
        plan.locations.push_back(listAt(8));                       // into the middle of a list
        const std::vector<Reading> readings = compareUnit(plan, dir.file("loc" + std::to_string(version) + ".o"));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("list " + std::to_string(i));
            // A size of 16 means the end marker alone. Such a list is an error here, with the bare
            // text and no cause after it, whereas the empty DWARF 5 list is read as having no
            // entries.
            if (lists[i].size() == 16) {
                EXPECT_EQ(readings[i].error, messages::unhandled);  // no entry at all
                continue;
            }
            EXPECT_EQ(readings[i].error, "");
            EXPECT_EQ(readings[i].entries, expected[i]);
            EXPECT_EQ(readings[i].listOffset, std::nullopt);
        }
        // The location past the section, which was added right after the lists.
        EXPECT_NE(readings[expected.size()].error, "");

        // Cut anywhere before its end, the first list is refused cleanly.
        const Bytes whole = plan.listSection();
        // The first list begins at offset 0, so a section of `size` bytes holds exactly that much
        // of it, down to none at all.
        for (std::size_t size = 0; size < lists[0].size(); ++size) {
            SCOPED_TRACE("cut at " + std::to_string(size));
            dwarf_info::LocationSections sections;
            sections.loc = {whole.data(), size};
            UnitBytes bytes;
            dwarf_info::OperationStore operations;
            dwarf_info::LocationScratch scratch;
            LocationList target;
            try {
                dwarf_info::decodeLocationList(sections, plan.unit(), dwarf_info::LocationSource::listAt(0),
                                               PositionOrigin{functionLow, true}, bytes, operations, scratch, target);
                // Reached only when the cut list was read without an exception. Just BadDwarf is
                // caught; an exception of another type fails the test too.
                ADD_FAILURE() << "read";
            } catch (const dwarf_info::BadDwarf& e) {
                EXPECT_EQ(std::string(e.what()).rfind(std::string(messages::unhandled) + ": ", 0), 0u) << e.what();
            }
        }
    }
}

// .debug_loclists, DWARF 5: every entry kind, named by index and by
// offset; .debug_addr resolves the indexed ones.
TEST(LocationDecoder, ReadsDebugLoclistsAsLibdwarfDoes) {
    const Bytes reg1{DW_OP_reg1};
    UnitPlan plan;
    plan.version = 5;
    // By index: 1 is the base 0x2000 of the first pair, 0 and 2 bound 0x1100 to 0x1200, positions
    // [0, 0x100), and 3 starts 0x1300 with length 0x40, positions [0x200, 0x240).
    plan.addresses = {0x1100, 0x2000, 0x1200, 0x1300};
    std::vector<Bytes> lists{
        join({{DW_LLE_base_addressx}, uleb(1), {DW_LLE_offset_pair}, uleb(0x10), uleb(0x20), counted(reg1, true),
              {DW_LLE_startx_endx}, uleb(0), uleb(2), counted({DW_OP_reg2}, true), {DW_LLE_startx_length}, uleb(3),
              uleb(0x40), counted({DW_OP_addrx, 1}, true), {DW_LLE_default_location}, counted({DW_OP_lit0, DW_OP_stack_value}, true),
              {DW_LLE_base_address}, fixed(0x1180, 8), {DW_LLE_offset_pair}, uleb(0), uleb(8),
              counted({DW_OP_breg3, 0x10}, true), {DW_LLE_start_end}, fixed(0x1400, 8), fixed(0x1410, 8),
              counted({DW_OP_entry_value, 1, DW_OP_reg5}, true), {DW_LLE_start_length}, fixed(0x1500, 8), uleb(0x10),
              counted(reg1, true), {DW_LLE_offset_pair}, uleb(0x10), uleb(0x10), counted(reg1, true),
              {DW_LLE_end_of_list}}),
        {DW_LLE_end_of_list},
        join({{DW_LLE_default_location}, counted({}, true), {DW_LLE_end_of_list}}),
        // Indexes past .debug_addr: the bounds are not known.
        join({{DW_LLE_startx_length}, uleb(9), uleb(4), counted(reg1, true), {DW_LLE_base_addressx}, uleb(7),
              {DW_LLE_offset_pair}, uleb(0x200), uleb(0x210), counted({DW_OP_reg2}, true), {DW_LLE_end_of_list}}),
    };
    std::vector<uint64_t> starts;
    for (const Bytes& list : lists) {
        starts.push_back(plan.lists.size());
        plan.lists.insert(plan.lists.end(), list.begin(), list.end());
    }
    // The offsets count from the offset array, so its own size of four bytes per list is added to
    // each start. The array has to be complete before the next loop, as listsStart() depends on
    // its length.
    for (uint64_t start : starts) plan.listOffsets.push_back(4 * lists.size() + start);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        plan.locations.push_back(listIndexed(i));
        // Each list gets two locations in a row, by index and by offset, so list i has the
        // readings 2 * i and 2 * i + 1.
        plan.locations.push_back(listAt(plan.listsStart() + starts[i]));
    }
    // The default location comes first although it stands fourth in the list, and the empty pair
    // at the end is gone. The base address entries leave no trace, unlike in .debug_loc. The
    // fourth list has no values here: for it, agreement with libdwarf is the whole test.
    const std::vector<std::vector<std::string>> expected{
        {"[0, 0) op 30 0 0 0 op 9f 0 0 0", "[f10, f20) op 51 0 0 0", "[0, 100) op 52 0 0 0",
         "[200, 240) op 3 2000 0 0", "[80, 88) op 73 10 0 0", "[300, 310) op f3 1 [55] 0", "[400, 410) op 51 0 0 0"},
        {},
        {"[0, 0)"},
    };
    test_support::TempDir dir;
    const std::vector<Reading> readings = compareUnit(plan, dir.file("loclists.o"));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("list " + std::to_string(i));
        for (std::size_t form = 0; form < 2; ++form) {
            const Reading& reading = readings[2 * i + form];
            EXPECT_EQ(reading.error, "");
            EXPECT_EQ(reading.entries, expected[i]);
            // Both ways of naming a list must report the same section offset, also for the list
            // without entries.
            EXPECT_EQ(reading.listOffset, plan.listsStart() + starts[i]);
        }
    }

    // Cut anywhere before its end, the first list is refused cleanly.
    const Bytes whole = plan.listSection();
    const Bytes addresses = plan.addrSection();
    // Runs through the table's header, the offset array and the first list, so the cut falls into
    // each of them in turn. The length field still states the full size, and the decoder must go
    // by the bytes that are there.
    for (std::size_t size = 0; size < plan.listsStart() + lists[0].size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        dwarf_info::LocationSections sections;
        sections.loclists = {whole.data(), size};
        // The addresses stay whole, so a refusal comes from the cut list section and not from an
        // index that cannot be resolved.
        sections.addr = {addresses.data(), addresses.size()};
        for (const dwarf_info::LocationSource& source :
             {dwarf_info::LocationSource::listIndexed(0), dwarf_info::LocationSource::listAt(plan.listsStart())}) {
            UnitBytes bytes;
            dwarf_info::OperationStore operations;
            dwarf_info::LocationScratch scratch;
            LocationList target;
            try {
                dwarf_info::decodeLocationList(sections, plan.unit(), source, PositionOrigin{functionLow, true}, bytes,
                                               operations, scratch, target);
                ADD_FAILURE() << "read";
            } catch (const dwarf_info::BadDwarf& e) {
                EXPECT_EQ(std::string(e.what()).rfind(std::string(messages::unhandled) + ": ", 0), 0u) << e.what();
            }
        }
    }
}

}  // namespace
