/*
 * Walks the DWARF of a file through libdwarf and flattens it into plain values that tests can
 * compare. forEachUnitOfVersion steps libdwarf's unit cursor, forEachUnit drops the version from
 * what it passes on, and forEachDie goes through one unit's tree. The public methods build on
 * these walks and copy what they need out of libdwarf's memory. The cursor belongs to the
 * Dwarf_Debug of file_, which all of them share, so one walk over the units must finish before
 * another begins. encodedDies also needs the raw section bytes, which it takes from the same file
 * through libelf.
 */
#include "support/merged_dwarf.h"

#include <dwarf.h>

#include "support/elf_file.h"

namespace test_support {

namespace {

// Low byte first, whatever the host's byte order: 0x2e11 is appended as 11 2e.
void appendHalf(std::vector<unsigned char>& bytes, Dwarf_Half value) {
    bytes.push_back(static_cast<unsigned char>(value));
    bytes.push_back(static_cast<unsigned char>(value >> 8));
}

}  // namespace

// initDwarf() runs once here, before any of the methods asks file_ for its Dwarf_Debug.
MergedDwarf::MergedDwarf(const std::string& path) : file_(path) { file_.initDwarf(); }

template <typename Visit>
void MergedDwarf::forEachUnit(Visit visit) {
    forEachUnitOfVersion([&](Dwarf_Die root, Dwarf_Half, Dwarf_Unsigned next) { visit(root, next); });
}

// Each call to dwarf_next_cu_header_d moves the cursor to the next unit. Past the last one it
// reports no entry and starts over, which is why a second method can walk the same file again. A
// visitor must not call another method that walks units, as that would move the cursor under this
// loop.
template <typename Visit>
void MergedDwarf::forEachUnitOfVersion(Visit visit) {
    Dwarf_Debug debug = file_.debug();
    for (;;) {
        Dwarf_Unsigned headerLength = 0, typeOffset = 0, next = 0;
        Dwarf_Half version = 0, addressSize = 0, lengthSize = 0, extensionSize = 0, unitType = 0;
        Dwarf_Off abbreviations = 0;
        Dwarf_Sig8 signature{};
        Dwarf_Error error = nullptr;
        // The `true` selects .debug_info rather than .debug_types. `next` is the section offset
        // where the following unit starts, or the end of the section for the last unit;
        // encodedDies relies on it as the end of the unit's bytes.
        if (dwarf_next_cu_header_d(debug, true, &headerLength, &version, &abbreviations, &addressSize, &lengthSize,
                                   &extensionSize, &signature, &typeOffset, &next, &unitType,
                                   &error) != DW_DLV_OK)
            return;
        Dwarf_Die root = nullptr;
        // With a null DIE this call gives the root of the unit whose header was just read, so it
        // has to follow the header call directly.
        if (dwarf_siblingof_b(debug, nullptr, true, &root, &error) != DW_DLV_OK) return;
        visit(root, version, next);
    }
}

// Pre-order, without recursing.
template <typename Visit>
void MergedDwarf::forEachDie(Dwarf_Die root, Visit visit) {
    // A stack of DIEs still to visit. For a root A with children B and C, where B has a child D,
    // it holds A, then B and C with B on top, then D and C, which gives the order A, B, D, C.
    std::vector<Dwarf_Die> pending{root};
    while (!pending.empty()) {
        Dwarf_Die current = pending.back();
        pending.pop_back();
        visit(current);
        Dwarf_Error error = nullptr;
        Dwarf_Die child = nullptr;
        // A DIE without children ends up here too, not only one that fails to read.
        if (dwarf_child(current, &child, &error) != DW_DLV_OK) continue;
        std::vector<Dwarf_Die> children;
        for (Dwarf_Die sibling = child; sibling != nullptr;) {
            children.push_back(sibling);
            Dwarf_Die next = nullptr;
            if (dwarf_siblingof_b(file_.debug(), sibling, true, &next, &error) != DW_DLV_OK) break;
            sibling = next;
        }
        // Pushed in reverse so that the first child is on top and is popped next. encodedDies
        // needs this order, as it takes a DIE's end from the DIE that follows it.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

// The DIE's own name wins; otherwise the name is looked up through the DIE it refers to. An
// inlined subroutine, for example, usually has only an abstract origin, which may itself lead on
// to a declaration. The result is empty when no name is found.
std::string MergedDwarf::nameOf(Dwarf_Die die, int depth) {
    Dwarf_Error error = nullptr;
    char* name = nullptr;
    if (dwarf_diename(die, &name, &error) == DW_DLV_OK && name != nullptr) return name;
    // The first reference that resolves decides the result, even if it leads to an empty name. The
    // specification is tried only when the abstract origin is absent or cannot be followed.
    for (Dwarf_Half code : {Dwarf_Half{DW_AT_abstract_origin}, Dwarf_Half{DW_AT_specification}}) {
        Dwarf_Attribute attribute = nullptr;
        // Bounds the chain, so references that form a loop still end: depths 0 to 4 may follow a
        // reference, and a DIE reached at depth 5 can only give its own name.
        if (depth > 4 || dwarf_attr(die, code, &attribute, &error) != DW_DLV_OK) continue;
        Dwarf_Off offset = 0;
        Dwarf_Die target = nullptr;
        // The reference may be relative to its unit, while dwarf_offdie_b wants an offset in the
        // whole section; dwarf_global_formref converts it.
        if (dwarf_global_formref(attribute, &offset, &error) == DW_DLV_OK &&
            dwarf_offdie_b(file_.debug(), offset, true, &target, &error) == DW_DLV_OK)
            return nameOf(target, depth + 1);
    }
    return "";
}

// A DIE gives one range from its low and high pc, or else one for each non-empty entry of its
// range list, all under the same name. Declarations and abstract instances have neither and add
// nothing.
std::vector<NamedRange> MergedDwarf::functions() {
    std::vector<NamedRange> result;
    forEachUnit([&](Dwarf_Die root, Dwarf_Unsigned) {
        Dwarf_Error error = nullptr;
        Dwarf_Addr unitBase = 0;
        // The unit's low pc is the starting base for range lists; a unit without one counts from
        // 0.
        if (dwarf_lowpc(root, &unitBase, &error) != DW_DLV_OK) unitBase = 0;
        forEachDie(root, [&](Dwarf_Die die) {
            Dwarf_Half tag = 0;
            if (dwarf_tag(die, &tag, &error) != DW_DLV_OK ||
                (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine))
                return;
            const std::string name = nameOf(die);
            Dwarf_Addr low = 0;
            Dwarf_Addr high = 0;
            Dwarf_Half form = 0;
            enum Dwarf_Form_Class formClass = DW_FORM_CLASS_UNKNOWN;
            if (dwarf_lowpc(die, &low, &error) == DW_DLV_OK &&
                dwarf_highpc_b(die, &high, &form, &formClass, &error) == DW_DLV_OK) {
                // A high pc of constant class is a length, not an address: low 0x100 with high
                // 0x40 ends at 0x140.
                if (formClass == DW_FORM_CLASS_CONSTANT) high += low;
                if (high > low) result.push_back({low, high, name, tag == DW_TAG_inlined_subroutine});
                // A low and high pc settle the DIE even when the range is empty; the range list is
                // not consulted then.
                return;
            }
            Dwarf_Attribute ranges = nullptr;
            Dwarf_Off offset = 0;
            if (dwarf_attr(die, DW_AT_ranges, &ranges, &error) != DW_DLV_OK ||
                dwarf_global_formref(ranges, &offset, &error) != DW_DLV_OK)
                return;
            Dwarf_Ranges* entries = nullptr;
            Dwarf_Signed count = 0;
            Dwarf_Unsigned bytes = 0;
            if (dwarf_get_ranges_a(file_.debug(), offset, die, &entries, &count, &bytes, &error) != DW_DLV_OK) return;
            // Reset for each DIE, because a base selected in one list does not carry over to the
            // next.
            Dwarf_Addr base = unitBase;
            for (Dwarf_Signed i = 0; i < count; ++i) {
                // A selection entry holds no range, only the base for the entries after it. With a
                // base of 0x1000, the entry 0x10 to 0x20 becomes 0x1010 to 0x1020. The closing
                // entry matches neither branch.
                if (entries[i].dwr_type == DW_RANGES_ADDRESS_SELECTION) {
                    base = entries[i].dwr_addr2;
                } else if (entries[i].dwr_type == DW_RANGES_ENTRY && entries[i].dwr_addr2 > entries[i].dwr_addr1) {
                    result.push_back({base + entries[i].dwr_addr1, base + entries[i].dwr_addr2, name,
                                      tag == DW_TAG_inlined_subroutine});
                }
            }
            dwarf_ranges_dealloc(file_.debug(), entries, count);
        });
    });
    return result;
}

// Reduces lineTables() to two registers per row and keeps an empty list for a unit without rows,
// so the indexes of both results agree.
std::vector<std::vector<std::pair<uint64_t, bool>>> MergedDwarf::lineRows() {
    std::vector<std::vector<std::pair<uint64_t, bool>>> units;
    for (const std::vector<LineRow>& table : lineTables()) {
        units.emplace_back();
        for (const LineRow& row : table) units.back().emplace_back(row.address, row.endSequence);
    }
    return units;
}

std::vector<std::vector<LineRow>> MergedDwarf::lineTables() {
    std::vector<std::vector<LineRow>> units;
    forEachUnit([&](Dwarf_Die root, Dwarf_Unsigned) {
        // Added before anything can fail, so that a unit without a line table still takes up its
        // place and the index stays the unit's number.
        units.emplace_back();
        Dwarf_Unsigned version = 0;
        Dwarf_Small count = 0;
        Dwarf_Line_Context context = nullptr;
        Dwarf_Error error = nullptr;
        if (dwarf_srclines_b(root, &version, &count, &context, &error) != DW_DLV_OK) return;
        Dwarf_Line* rows = nullptr;
        Dwarf_Signed rowCount = 0;
        if (dwarf_srclines_from_linecontext(context, &rows, &rowCount, &error) == DW_DLV_OK) {
            for (Dwarf_Signed i = 0; i < rowCount; ++i) {
                LineRow row;
                Dwarf_Addr address = 0;
                Dwarf_Unsigned file = 0, line = 0, column = 0, isa = 0, discriminator = 0;
                Dwarf_Bool statement = 0, block = 0, end = 0, prologue = 0, epilogue = 0;
                dwarf_lineaddr(rows[i], &address, &error);
                dwarf_line_srcfileno(rows[i], &file, &error);
                dwarf_lineno(rows[i], &line, &error);
                dwarf_lineoff_b(rows[i], &column, &error);
                dwarf_linebeginstatement(rows[i], &statement, &error);
                dwarf_lineblock(rows[i], &block, &error);
                dwarf_lineendsequence(rows[i], &end, &error);
                dwarf_prologue_end_etc(rows[i], &prologue, &epilogue, &isa, &discriminator, &error);
                row.address = address;
                row.file = file;
                row.line = line;
                row.column = column;
                row.statement = statement != 0;
                row.basicBlock = block != 0;
                row.endSequence = end != 0;
                row.prologueEnd = prologue != 0;
                row.epilogueBegin = epilogue != 0;
                row.isa = isa;
                row.discriminator = discriminator;
                units.back().push_back(row);
            }
        }
        // Frees the rows along with the context, so the registers have to be copied out before
        // this.
        dwarf_srclines_dealloc_b(context);
    });
    return units;
}

// Works in two passes per unit. The walk records each DIE's offset and its abbreviation as decoded
// by libdwarf; the loop after it then appends the raw bytes, which needs the offset of the
// following DIE.
std::vector<EncodedDie> MergedDwarf::encodedDies() {
    std::vector<unsigned char> info;
    for (SectionBytes& section : sectionsOf(file_.elf())) {
        if (section.name != ".debug_info") continue;
        info = std::move(section.bytes);
        break;
    }
    std::vector<EncodedDie> result;
    std::size_t unit = 0;
    forEachUnit([&](Dwarf_Die root, Dwarf_Unsigned unitEnd) {
        const std::size_t first = result.size();
        forEachDie(root, [&](Dwarf_Die die) {
            EncodedDie encoded;
            encoded.unit = unit;
            Dwarf_Error error = nullptr;
            Dwarf_Off offset = 0;
            Dwarf_Half children = 0;
            dwarf_dieoffset(die, &offset, &error);
            dwarf_tag(die, &encoded.tag, &error);
            dwarf_die_abbrev_children_flag(die, &children);
            encoded.offset = offset;
            // The decoded abbreviation goes in front because the raw bytes name it only by number:
            // the same bytes under two different abbreviation tables mean different things and
            // must not compare equal.
            appendHalf(encoded.bytes, encoded.tag);
            appendHalf(encoded.bytes, children);
            Dwarf_Attribute* attributes = nullptr;
            Dwarf_Signed count = 0;
            if (dwarf_attrlist(die, &attributes, &count, &error) == DW_DLV_OK) {
                for (Dwarf_Signed i = 0; i < count; ++i) {
                    Dwarf_Half code = 0, form = 0;
                    dwarf_whatattr(attributes[i], &code, &error);
                    dwarf_whatform(attributes[i], &form, &error);
                    appendHalf(encoded.bytes, code);
                    appendHalf(encoded.bytes, form);
                    // The attributes and the list holding them are separate allocations, and the
                    // list goes last because it is what leads to the attributes.
                    dwarf_dealloc(file_.debug(), attributes[i], DW_DLA_ATTR);
                }
                dwarf_dealloc(file_.debug(), attributes, DW_DLA_LIST);
            }
            result.push_back(std::move(encoded));
        });
        // Pre-order is the order of the offsets, so each DIE's bytes run to
        // the next one's offset.
        for (std::size_t i = first; i < result.size(); ++i) {
            const uint64_t begin = result[i].offset;
            // This has to run before the next unit's DIEs are added: the last entry of `result` is
            // then this unit's last DIE and runs to unitEnd. With DIEs at 0x0b and 0x2a in a unit
            // ending at 0x40, the first gets 0x0b to 0x2a and the second 0x2a to 0x40.
            const uint64_t end = i + 1 < result.size() ? result[i + 1].offset : unitEnd;
            // A range that is empty or reaches past the section is left out, and the DIE then
            // keeps just its abbreviation. The same holds for all DIEs when no .debug_info was
            // found.
            if (begin < end && end <= info.size())
                result[i].bytes.insert(result[i].bytes.end(), info.begin() + static_cast<std::ptrdiff_t>(begin),
                                       info.begin() + static_cast<std::ptrdiff_t>(end));
        }
        ++unit;
    });
    return result;
}

std::vector<MergedUnit> MergedDwarf::units() {
    std::vector<MergedUnit> result;
    forEachUnit([&](Dwarf_Die root, Dwarf_Unsigned) {
        MergedUnit unit;
        unit.name = nameOf(root);
        forEachDie(root, [&](Dwarf_Die die) {
            Dwarf_Error error = nullptr;
            Dwarf_Half tag = 0;
            dwarf_tag(die, &tag, &error);
            // The root comes first in this list. A DIE without a name of its own is listed under
            // the one nameOf finds through its references.
            unit.dies.emplace_back(tag, nameOf(die));
        });
        Dwarf_Unsigned version = 0;
        Dwarf_Small count = 0;
        Dwarf_Line_Context context = nullptr;
        Dwarf_Error error = nullptr;
        if (dwarf_srclines_b(root, &version, &count, &context, &error) == DW_DLV_OK) {
            Dwarf_Signed first = 0, files = 0, end = 0;
            // File numbers start at 1 up to DWARF 4 and at 0 in DWARF 5, so libdwarf is asked for
            // the bounds. `end` is one past the last: three files are 1 to 3 with end 4, or 0 to 2
            // with end 3.
            if (dwarf_srclines_files_indexes(context, &first, &files, &end, &error) == DW_DLV_OK) {
                for (Dwarf_Signed i = first; i < end; ++i) {
                    const char* name = nullptr;
                    Dwarf_Unsigned directory = 0, modified = 0, length = 0;
                    Dwarf_Form_Data16* md5 = nullptr;
                    if (dwarf_srclines_files_data_b(context, i, &name, &directory, &modified, &length, &md5,
                                                    &error) == DW_DLV_OK &&
                        name != nullptr)
                        unit.lineFiles.push_back(name);
                }
            }
            dwarf_srclines_dealloc_b(context);
        }
        result.push_back(std::move(unit));
    });
    return result;
}

// Takes the walk that passes on the version, since the unit header is where it comes from and the
// DIEs do not repeat it. A DIE without attributes adds no entry.
std::vector<MergedAttribute> MergedDwarf::attributes() {
    std::vector<MergedAttribute> result;
    forEachUnitOfVersion([&](Dwarf_Die root, Dwarf_Half version, Dwarf_Unsigned) {
        forEachDie(root, [&](Dwarf_Die die) {
            Dwarf_Error error = nullptr;
            Dwarf_Half tag = 0;
            Dwarf_Attribute* list = nullptr;
            Dwarf_Signed count = 0;
            if (dwarf_tag(die, &tag, &error) != DW_DLV_OK ||
                dwarf_attrlist(die, &list, &count, &error) != DW_DLV_OK)
                return;
            for (Dwarf_Signed i = 0; i < count; ++i) {
                MergedAttribute attribute;
                attribute.unitVersion = version;
                attribute.tag = tag;
                dwarf_whatattr(list[i], &attribute.code, &error);
                dwarf_whatform(list[i], &attribute.form, &error);
                result.push_back(attribute);
                dwarf_dealloc_attribute(list[i]);
            }
            dwarf_dealloc(file_.debug(), list, DW_DLA_LIST);
        });
    });
    return result;
}

}  // namespace test_support
