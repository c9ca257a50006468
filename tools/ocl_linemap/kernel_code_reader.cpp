#include "kernel_code_reader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <dwarf.h>

#include "common/errors.h"
#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_input/input_handles.h"
#include "dwarf_input/line_program_decoder.h"
#include "dwarf_input/line_program_input.h"
#include "dwarf_input/list_handles.h"
#include "dwarf_input/location_descriptions.h"

namespace ocl_linemap {
namespace {

using dwarf_info::DwarfAllocation;
using dwarf_info::requireOk;

constexpr const char* cannotRead = "Cannot read the DWARF of the ELF file";


struct RangesFreer {
    Dwarf_Debug debug;
    Dwarf_Signed count;
    void operator()(Dwarf_Ranges* ranges) const { dwarf_ranges_dealloc(debug, ranges, count); }
};
using RangeEntries = std::unique_ptr<Dwarf_Ranges, RangesFreer>;

// Opened by the library's own code, with this tool's messages.
std::optional<dwarf_info::DwarfFile> openDwarf(const std::string& path) {
    std::optional<dwarf_info::DwarfFile> file;
    try {
        file.emplace(path);
    } catch (const common::EnvironmentError&) {
        throw std::runtime_error("cannot open " + path);
    } catch (const dwarf_info::BadDwarf&) {
        throw std::runtime_error(path + " is not an ELF file");
    }
    if (elf_kind(file->elf()) != ELF_K_ELF) throw std::runtime_error(path + " is not an ELF file");
    file->initDwarf(cannotRead, path + " has no DWARF");
    return file;
}

class UnitWalker {
public:
    UnitWalker(Dwarf_Debug debug, bool inlinedCalls) : debug_(debug), inlinedCalls_(inlinedCalls) {}

    // Visits `unitDie` and every DIE below it in pre-order, each subtree
    // before the next sibling, with an explicit stack so that no nesting
    // depth can exhaust the call stack. A DIE's variables belong to the
    // nearest enclosing subprogram with code, none past a subprogram without.
    void walk(Dwarf_Die unitDie, std::vector<CodeFunction>& functions) {
        unitDie_ = unitDie;
        files_.reset();
        unitBase_ = 0;
        Dwarf_Error error = nullptr;
        Dwarf_Addr base = 0;
        const int result = dwarf_lowpc(unitDie, &base, &error);
        requireOk(result == DW_DLV_NO_ENTRY ? DW_DLV_OK : result, error, cannotRead);
        if (result == DW_DLV_OK) unitBase_ = base;
        // One per open level: the DIE last reached there, whose sibling comes
        // next (owned, and released once that sibling is known), and the
        // function the DIEs of this level add their registers to.
        struct Level {
            std::optional<DwarfAllocation> owner;
            Dwarf_Die die;
            std::optional<std::size_t> current;
        };
        std::vector<Level> levels;
        Dwarf_Die child = nullptr;
        std::optional<std::size_t> inner = visit(unitDie, functions, std::nullopt);
        if (firstChild(unitDie, child)) {
            levels.push_back(Level{DwarfAllocation(debug_, child, DW_DLA_DIE), child, inner});
        }
        while (!levels.empty()) {
            inner = visit(levels.back().die, functions, levels.back().current);
            if (firstChild(levels.back().die, child)) {
                levels.push_back(Level{DwarfAllocation(debug_, child, DW_DLA_DIE), child, inner});
                continue;
            }
            // Done with this DIE: on to the next sibling, closing every level
            // that has none.
            while (!levels.empty()) {
                Dwarf_Die next = nullptr;
                if (nextSibling(levels.back().die, next)) {
                    levels.back().owner.emplace(debug_, next, DW_DLA_DIE);
                    levels.back().die = next;
                    break;
                }
                levels.pop_back();
            }
        }
    }

    // Every row address of the unit's line table, decoded as the merge
    // decodes it; none without one.
    std::vector<uint64_t> lineAddresses(Dwarf_Die unitDie, const dwarf_info::LineSections& sections) {
        Dwarf_Error error = nullptr;
        Dwarf_Bool hasLines = 0;
        requireOk(dwarf_hasattr(unitDie, DW_AT_stmt_list, &hasLines, &error), error, cannotRead);
        if (hasLines == 0) return {};
        dwarf_info::DecodedLineProgram program;
        try {
            program = dwarf_info::decodeLineProgram(sections.spans(), dwarf_info::lineProgramUnit(debug_, unitDie));
        } catch (const dwarf_info::BadDwarf& failure) {
            throw dwarf_info::BadDwarf(std::string(cannotRead) + ": " + failure.what());
        }
        std::vector<uint64_t> addresses;
        addresses.reserve(program.rows.size());
        for (const dwarf_info::LineRow& row : program.rows) addresses.push_back(row.address);
        return addresses;
    }

private:
    // Takes one DIE into `functions`; returns the function that the DIEs
    // below it add their registers to.
    std::optional<std::size_t> visit(Dwarf_Die die, std::vector<CodeFunction>& functions,
                                     std::optional<std::size_t> current) {
        Dwarf_Error error = nullptr;
        Dwarf_Half tag = 0;
        requireOk(dwarf_tag(die, &tag, &error), error, cannotRead);
        if (tag == DW_TAG_subprogram) {
            // A nested subprogram's variables are its own, not the outer one's.
            current.reset();
            if (std::optional<CodeFunction> function = codeRange(die)) {
                function->name = nameOf(die);
                functions.push_back(std::move(*function));
                current = functions.size() - 1;
            }
        } else if ((tag == DW_TAG_variable || tag == DW_TAG_formal_parameter) && current) {
            addRegisters(die, functions[*current].registers);
        } else if (tag == DW_TAG_inlined_subroutine && current && inlinedCalls_) {
            functions[*current].inlinedCalls.push_back(inlinedCall(die));
        }
        return current;
    }

    InlinedCall inlinedCall(Dwarf_Die die) {
        InlinedCall call;
        call.name = nameOf(die);
        if (const std::optional<CodeFunction> range = codeRange(die)) {
            call.ranges.emplace_back(range->lowPc, range->highPc);
        } else {
            call.ranges = rangesOf(die);
        }
        const std::optional<uint64_t> file = unsignedAttribute(die, DW_AT_call_file);
        if (file) call.callFile = fileName(*file);
        call.callLine = unsignedAttribute(die, DW_AT_call_line).value_or(0);
        call.callColumn = unsignedAttribute(die, DW_AT_call_column).value_or(0);
        return call;
    }

    std::optional<uint64_t> unsignedAttribute(Dwarf_Die die, Dwarf_Half code) {
        return attributeValue<Dwarf_Unsigned>(die, code, dwarf_formudata);
    }

    // DW_AT_ranges in .debug_ranges, as the merged file writes them (a
    // DWARF 5 list is refused): pairs from the unit's base address, which a
    // selection entry replaces.
    std::vector<std::pair<uint64_t, uint64_t>> rangesOf(Dwarf_Die die) {
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        const std::optional<Dwarf_Off> offset = offsetAttribute(die, DW_AT_ranges);
        if (!offset) return ranges;
        Dwarf_Ranges* opened = nullptr;
        Dwarf_Signed count = 0;
        Dwarf_Unsigned byteCount = 0;
        Dwarf_Error error = nullptr;
        requireOk(dwarf_get_ranges_a(debug_, *offset, die, &opened, &count, &byteCount, &error), error, cannotRead);
        const RangeEntries entries(opened, RangesFreer{debug_, count});
        uint64_t base = unitBase_;
        for (Dwarf_Signed i = 0; i < count; ++i) {
            const Dwarf_Ranges& entry = opened[i];
            if (entry.dwr_type == DW_RANGES_ADDRESS_SELECTION) {
                base = entry.dwr_addr2;
            } else if (entry.dwr_type == DW_RANGES_ENTRY && entry.dwr_addr1 < entry.dwr_addr2) {
                ranges.emplace_back(base + entry.dwr_addr1, base + entry.dwr_addr2);
            }
        }
        return ranges;
    }

    // A file number of the unit's line table as a path, read once per unit;
    // DWARF 5 numbers files from 0, earlier versions from 1.
    std::string fileName(uint64_t number) {
        if (!files_) {
            files_.emplace();
            Dwarf_Error error = nullptr;
            char** names = nullptr;
            Dwarf_Signed count = 0;
            const int result = dwarf_srcfiles(unitDie_, &names, &count, &error);
            if (result == DW_DLV_NO_ENTRY) return {};
            requireOk(result, error, cannotRead);
            const DwarfAllocation list(debug_, names, DW_DLA_LIST);
            for (Dwarf_Signed i = 0; i < count; ++i) {
                const DwarfAllocation name(debug_, names[i], DW_DLA_STRING);
                files_->push_back(names[i]);
            }
            Dwarf_Half version = 0;
            Dwarf_Half offsetSize = 0;
            requireOk(dwarf_get_version_of_die(unitDie_, &version, &offsetSize), error, cannotRead);
            firstFile_ = version >= 5 ? 0 : 1;
        }
        if (number < firstFile_ || number - firstFile_ >= files_->size()) return {};
        return (*files_)[number - firstFile_];
    }

    bool firstChild(Dwarf_Die die, Dwarf_Die& child) {
        Dwarf_Error error = nullptr;
        const int result = dwarf_child(die, &child, &error);
        if (result == DW_DLV_NO_ENTRY) return false;
        requireOk(result, error, cannotRead);
        return true;
    }

    bool nextSibling(Dwarf_Die die, Dwarf_Die& sibling) {
        Dwarf_Error error = nullptr;
        const int result = dwarf_siblingof_b(debug_, die, true, &sibling, &error);
        if (result == DW_DLV_NO_ENTRY) return false;
        requireOk(result, error, cannotRead);
        return true;
    }

    // Gives a function with just its range filled in, or none when either bound is absent, as in a
    // declaration; visit adds the name.
    std::optional<CodeFunction> codeRange(Dwarf_Die die) {
        Dwarf_Error error = nullptr;
        Dwarf_Addr low = 0;
        int result = dwarf_lowpc(die, &low, &error);
        if (result == DW_DLV_NO_ENTRY) return std::nullopt;
        requireOk(result, error, cannotRead);
        Dwarf_Addr high = 0;
        Dwarf_Half form = 0;
        Dwarf_Form_Class formClass = DW_FORM_CLASS_UNKNOWN;
        result = dwarf_highpc_b(die, &high, &form, &formClass, &error);
        if (result == DW_DLV_NO_ENTRY) return std::nullopt;
        requireOk(result, error, cannotRead);
        CodeFunction function;
        function.lowPc = low;
        // A high_pc of constant class is a length: low 0x100 and high 0x40 give 0x140. Of address
        // class it is the end itself.
        function.highPc = formClass == DW_FORM_CLASS_CONSTANT ? low + high : high;
        return function;
    }

    // The DIE's attribute of that code and its owner; none when absent.
    std::optional<DwarfAllocation> attributeOf(Dwarf_Die die, Dwarf_Half code, Dwarf_Attribute& attribute) {
        Dwarf_Error error = nullptr;
        const int result = dwarf_attr(die, code, &attribute, &error);
        if (result == DW_DLV_NO_ENTRY) return std::nullopt;
        requireOk(result, error, cannotRead);
        return DwarfAllocation(debug_, attribute, DW_DLA_ATTR);
    }

    // The attribute's value as `read` (dwarf_formudata, dwarf_formstring,
    // ...) gives it; none when the DIE has no such attribute.
    template <typename Value, typename Reader>
    std::optional<Value> attributeValue(Dwarf_Die die, Dwarf_Half code, Reader read) {
        Dwarf_Attribute attribute = nullptr;
        const std::optional<DwarfAllocation> owner = attributeOf(die, code, attribute);
        if (!owner) return std::nullopt;
        Dwarf_Error error = nullptr;
        Value value{};
        requireOk(read(attribute, &value, &error), error, cannotRead);
        return value;
    }

    std::optional<std::string> stringAttribute(Dwarf_Die die, Dwarf_Half code) {
        const std::optional<char*> text = attributeValue<char*>(die, code, dwarf_formstring);
        if (!text) return std::nullopt;
        return std::string(*text);
    }

    // A reference's or a section offset's value, as an offset in its section.
    std::optional<Dwarf_Off> offsetAttribute(Dwarf_Die die, Dwarf_Half code) {
        return attributeValue<Dwarf_Off>(die, code, dwarf_global_formref);
    }

    // The DIE an attribute refers to, owned by the caller.
    std::optional<DwarfAllocation> referencedDie(Dwarf_Die die, Dwarf_Half code, Dwarf_Die& target) {
        const std::optional<Dwarf_Off> offset = offsetAttribute(die, code);
        if (!offset) return std::nullopt;
        Dwarf_Error error = nullptr;
        requireOk(dwarf_offdie_b(debug_, *offset, true, &target, &error), error, cannotRead);
        return DwarfAllocation(debug_, target, DW_DLA_DIE);
    }

    // Tries the DIE itself, then follows its specification or, without one, its abstract origin,
    // and starts over there. An out-of-line definition that holds only a specification thus gets
    // the linkage name of its declaration.
    std::string nameOf(Dwarf_Die die) {
        // Keeps every DIE reached so far alive, since `die` refers to one of them on the next hop.
        std::vector<DwarfAllocation> visited;
        // A bound on the chain, so that a reference cycle ends.
        for (int hop = 0; hop < 8; ++hop) {
            // Linkage names come first, so an overloaded function gets its mangled name, not the
            // plain one its overloads share.
            for (Dwarf_Half code : {Dwarf_Half(DW_AT_linkage_name), Dwarf_Half(DW_AT_MIPS_linkage_name),
                                    Dwarf_Half(DW_AT_name)}) {
                if (std::optional<std::string> name = stringAttribute(die, code)) return *name;
            }
            Dwarf_Die target = nullptr;
            std::optional<DwarfAllocation> owner = referencedDie(die, DW_AT_specification, target);
            if (owner) {
                visited.push_back(std::move(*owner));
            } else if (std::optional<DwarfAllocation> origin = referencedDie(die, DW_AT_abstract_origin, target)) {
                visited.push_back(std::move(*origin));
            } else {
                break;
            }
            die = target;
        }
        return {};
    }

    void addRegisters(Dwarf_Die die, std::set<uint64_t>& registers) {
        Dwarf_Attribute attribute = nullptr;
        const std::optional<DwarfAllocation> owner = attributeOf(die, DW_AT_location, attribute);
        if (!owner) return;
        dwarf_info::forEachLocationDescription(
            attribute, cannotRead, [&](Dwarf_Locdesc_c description, Dwarf_Unsigned operationCount) {
                dwarf_info::forEachLocationOperation(
                    description, operationCount, cannotRead, [&](Dwarf_Small atom, Dwarf_Unsigned operand1) {
                        if (atom >= DW_OP_reg0 && atom <= DW_OP_reg31) registers.insert(atom - DW_OP_reg0);
                        if (atom >= DW_OP_breg0 && atom <= DW_OP_breg31) registers.insert(atom - DW_OP_breg0);
                        if (atom == DW_OP_regx || atom == DW_OP_bregx) registers.insert(operand1);
                    });
                return true;
            });
    }

    Dwarf_Debug debug_;
    bool inlinedCalls_;
    Dwarf_Die unitDie_ = nullptr;
    uint64_t unitBase_ = 0;
    std::optional<std::vector<std::string>> files_;
    uint64_t firstFile_ = 1;
};

}  // namespace

bool InlinedCall::holds(uint64_t address) const {
    return std::any_of(ranges.begin(), ranges.end(),
                       [address](const auto& range) { return range.first <= address && address < range.second; });
}

std::vector<CodeFunction> readCodeFunctions(const std::string& elfPath, bool inlinedCalls) {
    const std::optional<dwarf_info::DwarfFile> file = openDwarf(elfPath);
    Dwarf_Debug debug = file->debug();
    UnitWalker walker(debug, inlinedCalls);
    const dwarf_info::LineSections sections(file->elf());
    std::vector<CodeFunction> functions;
    while (Dwarf_Die unitDie = dwarf_info::nextUnitRoot(debug, cannotRead)) {
        DwarfAllocation owner(debug, unitDie, DW_DLA_DIE);
        const std::size_t first = functions.size();
        walker.walk(unitDie, functions);
        std::vector<uint64_t> addresses = walker.lineAddresses(unitDie, sections);
        // Sorted once, so that each function takes its rows by two binary
        // searches instead of a scan of the unit's rows.
        std::sort(addresses.begin(), addresses.end());
        for (std::size_t i = first; i < functions.size(); ++i) {
            const auto from = std::lower_bound(addresses.begin(), addresses.end(), functions[i].lowPc);
            const auto to = std::upper_bound(from, addresses.end(), functions[i].highPc);
            functions[i].lineAddresses.insert(from, to);
        }
    }
    return functions;
}

}  // namespace ocl_linemap
