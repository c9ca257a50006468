#include "kernel_code_reader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_input/input_handles.h"

namespace ocl_linemap {
namespace {

using dwarf_info::DwarfAllocation;
using dwarf_info::requireOk;

constexpr const char* cannotRead = "Cannot read the DWARF of the ELF file";

struct LocationHeadFreer {
    void operator()(Dwarf_Loc_Head_c head) const { dwarf_loc_head_c_dealloc(head); }
};
using LocationHead = std::unique_ptr<std::remove_pointer_t<Dwarf_Loc_Head_c>, LocationHeadFreer>;

struct LineContextFreer {
    void operator()(Dwarf_Line_Context context) const { dwarf_srclines_dealloc_b(context); }
};
using LineContext = std::unique_ptr<std::remove_pointer_t<Dwarf_Line_Context>, LineContextFreer>;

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
    } catch (const std::logic_error&) {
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

    // Every row address of the unit's line table; none without one.
    std::vector<uint64_t> lineAddresses(Dwarf_Die unitDie) {
        Dwarf_Error error = nullptr;
        Dwarf_Unsigned version = 0;
        Dwarf_Small tableCount = 0;
        Dwarf_Line_Context opened = nullptr;
        const int result = dwarf_srclines_b(unitDie, &version, &tableCount, &opened, &error);
        if (result == DW_DLV_NO_ENTRY) return {};
        requireOk(result, error, cannotRead);
        LineContext context(opened);
        Dwarf_Line* lines = nullptr;
        Dwarf_Signed count = 0;
        requireOk(dwarf_srclines_from_linecontext(context.get(), &lines, &count, &error), error, cannotRead);
        std::vector<uint64_t> addresses;
        for (Dwarf_Signed i = 0; i < count; ++i) {
            Dwarf_Addr address = 0;
            requireOk(dwarf_lineaddr(lines[i], &address, &error), error, cannotRead);
            addresses.push_back(address);
        }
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

    std::string nameOf(Dwarf_Die die) {
        std::vector<DwarfAllocation> visited;
        // A bound on the chain, so that a reference cycle ends.
        for (int hop = 0; hop < 8; ++hop) {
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
        Dwarf_Error error = nullptr;
        Dwarf_Loc_Head_c opened = nullptr;
        Dwarf_Unsigned entryCount = 0;
        const int result = dwarf_get_loclist_c(attribute, &opened, &entryCount, &error);
        if (result == DW_DLV_NO_ENTRY) return;
        requireOk(result, error, cannotRead);
        LocationHead head(opened);
        for (Dwarf_Unsigned entry = 0; entry < entryCount; ++entry) {
            Dwarf_Small kind = 0;
            Dwarf_Addr low = 0;
            Dwarf_Addr high = 0;
            Dwarf_Unsigned operationCount = 0;
            Dwarf_Locdesc_c description = nullptr;
            Dwarf_Small source = 0;
            Dwarf_Unsigned expressionOffset = 0;
            Dwarf_Unsigned descriptionOffset = 0;
            requireOk(dwarf_get_locdesc_entry_c(head.get(), entry, &kind, &low, &high, &operationCount,
                                                &description, &source, &expressionOffset, &descriptionOffset,
                                                &error),
                      error, cannotRead);
            for (Dwarf_Unsigned i = 0; i < operationCount; ++i) {
                Dwarf_Small atom = 0;
                Dwarf_Unsigned operand1 = 0;
                Dwarf_Unsigned operand2 = 0;
                Dwarf_Unsigned operand3 = 0;
                Dwarf_Unsigned branchOffset = 0;
                requireOk(dwarf_get_location_op_value_c(description, i, &atom, &operand1, &operand2, &operand3,
                                                        &branchOffset, &error),
                          error, cannotRead);
                if (atom >= DW_OP_reg0 && atom <= DW_OP_reg31) registers.insert(atom - DW_OP_reg0);
                if (atom >= DW_OP_breg0 && atom <= DW_OP_breg31) registers.insert(atom - DW_OP_breg0);
                if (atom == DW_OP_regx || atom == DW_OP_bregx) registers.insert(operand1);
            }
        }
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
    std::vector<CodeFunction> functions;
    while (Dwarf_Die unitDie = dwarf_info::nextUnitRoot(debug, cannotRead)) {
        DwarfAllocation owner(debug, unitDie, DW_DLA_DIE);
        const std::size_t first = functions.size();
        walker.walk(unitDie, functions);
        std::vector<uint64_t> addresses = walker.lineAddresses(unitDie);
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
