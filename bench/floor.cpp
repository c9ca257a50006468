// The least a merge has to do with the same libraries on the same input:
// open the ELF file through libdwarf, visit every DIE and fetch every
// attribute value, read every line table and location list, and copy the
// ELF file through libelf. The merge benchmark is measured against it.
//
//   linemap-bench-floor ELF OUT [--runs N] [--merged MERGED MERGED_OUT]
//
// With --merged it also writes what the merge writes: the merge's output
// file MERGED copied through libelf to MERGED_OUT, so that the floor pays
// for the output's bytes as well as the input's.
//
// Prints "floor_ms <median>", "peak_kb <KiB>", and what it visited: DIEs,
// attributes, line rows, location descriptions. For the peak of one run,
// run it with --runs 1 in a fresh process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <dwarf.h>
#include <gelf.h>
#include <libdwarf.h>
#include <libelf.h>

#include "measure.h"

namespace {

// Tallies of one run: runFloor starts from zeros each time, so repeated runs do not add up and
// main prints the last run's counts.
struct Counts {
    std::size_t dies = 0;
    std::size_t attributes = 0;
    std::size_t lineRows = 0;
    std::size_t locations = 0;
    uint64_t checksum = 0;  // folds values in, so that no fetch can be optimised away
};

// Throws for DW_DLV_ERROR alone. DW_DLV_NO_ENTRY passes, so a caller to whom absence matters also
// tests the result itself. The text thrown is the name of the call, which main prints.
void check(int result, const char* what) {
    if (result == DW_DLV_ERROR) throw std::runtime_error(what);
}

// Walks the units of one Dwarf_Debug and adds what it finds to the caller's Counts, which it holds
// by reference and which must outlive it.
class Floor {
public:
    Floor(Dwarf_Debug debug, Counts& counts) : debug_(debug), counts_(counts) {}

    void visitUnits() {
        for (;;) {
            Dwarf_Unsigned headerLength = 0;
            Dwarf_Half version = 0;
            Dwarf_Off abbreviationOffset = 0;
            Dwarf_Half addressSize = 0;
            Dwarf_Half offsetSize = 0;
            Dwarf_Half extensionSize = 0;
            Dwarf_Unsigned next = 0;
            Dwarf_Error error = nullptr;
            // The position is kept in the Dwarf_Debug, not in this loop: each call steps to the
            // next unit, and DW_DLV_NO_ENTRY after the last one ends the walk.
            const int result = dwarf_next_cu_header_b(debug_, &headerLength, &version, &abbreviationOffset,
                                                      &addressSize, &offsetSize, &extensionSize, &next, &error);
            check(result, "dwarf_next_cu_header_b");
            if (result == DW_DLV_NO_ENTRY) return;
            // visitAttribute needs both to classify forms, so they are set before the unit's tree
            // is visited.
            version_ = version;
            offsetSize_ = offsetSize;
            Dwarf_Die root = nullptr;
            // A null DIE asks for the root of the unit whose header was just read, so this must
            // follow dwarf_next_cu_header_b.
            check(dwarf_siblingof(debug_, nullptr, &root, &error), "dwarf_siblingof");
            visitTree(root);
            visitLines(root);
            // Released last, because both visits above start from the root and neither frees it.
            dwarf_dealloc(debug_, root, DW_DLA_DIE);
        }
    }

private:
    // Depth first with an explicit stack; every DIE but the root is released
    // once its subtree and its next sibling have been reached.
    void visitTree(Dwarf_Die root) {
        // The root stays off the stack, because visitUnits owns it and the loop below frees
        // whatever it pops.
        visitDie(root);
        // Holds the path from a child of the root down to the current DIE, one entry per level, so
        // deep nesting uses heap and not call stack. For a root with children A and C, where A has
        // a child B: A is pushed, then B; B and A are popped, C takes A's place, and popping C
        // empties the stack.
        std::vector<Dwarf_Die> stack;
        Dwarf_Die child = nullptr;
        Dwarf_Error error = nullptr;
        if (dwarf_child(root, &child, &error) == DW_DLV_OK) stack.push_back(child);
        while (!stack.empty()) {
            Dwarf_Die die = stack.back();
            visitDie(die);
            if (dwarf_child(die, &child, &error) == DW_DLV_OK) {
                // The parent stays below its child on the stack: its sibling is looked up only
                // once its whole subtree is done.
                stack.push_back(child);
                continue;
            }
            // Reached at a DIE without children. Climbs until a finished DIE has a sibling, which
            // takes its place at the same level; if none has, the stack empties and the outer loop
            // ends too.
            while (!stack.empty()) {
                Dwarf_Die done = stack.back();
                stack.pop_back();
                Dwarf_Die sibling = nullptr;
                const int result = dwarf_siblingof(debug_, done, &sibling, &error);
                check(result, "dwarf_siblingof");
                // Only after the sibling lookup, which starts from this DIE.
                dwarf_dealloc(debug_, done, DW_DLA_DIE);
                if (result == DW_DLV_OK) {
                    stack.push_back(sibling);
                    break;
                }
            }
        }
    }

    void visitDie(Dwarf_Die die) {
        ++counts_.dies;
        Dwarf_Error error = nullptr;
        Dwarf_Half tag = 0;
        Dwarf_Off offset = 0;
        Dwarf_Off cuOffset = 0;
        check(dwarf_tag(die, &tag, &error), "dwarf_tag");
        check(dwarf_dieoffset(die, &offset, &error), "dwarf_dieoffset");
        check(dwarf_die_CU_offset(die, &cuOffset, &error), "dwarf_die_CU_offset");
        counts_.checksum += tag + offset + cuOffset;
        Dwarf_Attribute* list = nullptr;
        Dwarf_Signed count = 0;
        const int result = dwarf_attrlist(die, &list, &count, &error);
        check(result, "dwarf_attrlist");
        // A DIE without attributes gives DW_DLV_NO_ENTRY and no list, so there is nothing to
        // release.
        if (result != DW_DLV_OK) return;
        for (Dwarf_Signed i = 0; i < count; ++i) {
            visitAttribute(die, list[i]);
            dwarf_dealloc(debug_, list[i], DW_DLA_ATTR);
        }
        // The array is an allocation apart from its attributes and goes last, since the loop reads
        // each attribute from it.
        dwarf_dealloc(debug_, list, DW_DLA_LIST);
    }

    void visitAttribute(Dwarf_Die die, Dwarf_Attribute attribute) {
        ++counts_.attributes;
        Dwarf_Error error = nullptr;
        Dwarf_Half code = 0;
        Dwarf_Half form = 0;
        check(dwarf_whatattr(attribute, &code, &error), "dwarf_whatattr");
        check(dwarf_whatform(attribute, &form, &error), "dwarf_whatform");
        // The form alone does not settle the class: in DWARF 3, DW_FORM_data4 is a list offset on
        // DW_AT_location but a plain number on DW_AT_byte_size. Hence the version, attribute code
        // and offset size.
        Dwarf_Form_Class formClass = dwarf_get_form_class(version_, code, offsetSize_, form);
        // DWARF 2 and 3 locations are blocks, whatever class libdwarf names.
        if (form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 || form == DW_FORM_block) {
            formClass = DW_FORM_CLASS_BLOCK;
        }
        Dwarf_Unsigned value = 0;
        switch (formClass) {
        case DW_FORM_CLASS_ADDRESS: {
            Dwarf_Addr address = 0;
            check(dwarf_formaddr(attribute, &address, &error), "dwarf_formaddr");
            value = address;
            break;
        }
        case DW_FORM_CLASS_BLOCK: {
            Dwarf_Block* block = nullptr;
            check(dwarf_formblock(attribute, &block, &error), "dwarf_formblock");
            // Only the length is folded in here; if the block is a location, visitLocation decodes
            // its operations below.
            value = block->bl_len;
            dwarf_dealloc(debug_, block, DW_DLA_BLOCK);
            break;
        }
        case DW_FORM_CLASS_CONSTANT:
            // Data forms may hold signed values. One that cannot be read as unsigned, such as a
            // negative DW_FORM_sdata, is read again as signed; the cast then wraps -1 to 2^64 - 1,
            // which is fine for a checksum.
            if (dwarf_formudata(attribute, &value, &error) != DW_DLV_OK) {
                Dwarf_Signed signedValue = 0;
                check(dwarf_formsdata(attribute, &signedValue, &error), "dwarf_formsdata");
                value = static_cast<Dwarf_Unsigned>(signedValue);
            }
            break;
        case DW_FORM_CLASS_EXPRLOC: {
            Dwarf_Ptr expression = nullptr;
            // Here `value` receives the expression's length. The pointer leads into libdwarf's own
            // data, so nothing is released.
            check(dwarf_formexprloc(attribute, &value, &expression, &error), "dwarf_formexprloc");
            break;
        }
        case DW_FORM_CLASS_FLAG: {
            Dwarf_Bool flag = 0;
            check(dwarf_formflag(attribute, &flag, &error), "dwarf_formflag");
            value = static_cast<Dwarf_Unsigned>(flag);
            break;
        }
        case DW_FORM_CLASS_REFERENCE: {
            Dwarf_Off offset = 0;
            // dwarf_formref handles references within the unit; others, such as DW_FORM_ref_addr,
            // need the global call. The offset is thus relative to the unit in one case and to the
            // section in the other.
            if (dwarf_formref(attribute, &offset, &error) != DW_DLV_OK) {
                check(dwarf_global_formref(attribute, &offset, &error), "dwarf_global_formref");
            }
            value = offset;
            break;
        }
        case DW_FORM_CLASS_STRING: {
            char* text = nullptr;
            check(dwarf_formstring(attribute, &text, &error), "dwarf_formstring");
            // Reads the string to its end, so that its bytes are touched and not just its pointer.
            // The cast keeps bytes above 127 from counting as negative. The string belongs to
            // libdwarf and is not freed.
            for (const char* c = text; *c != 0; ++c) value += static_cast<unsigned char>(*c);
            break;
        }
        case DW_FORM_CLASS_LINEPTR:
        case DW_FORM_CLASS_LOCLISTPTR:
        case DW_FORM_CLASS_RANGELISTPTR:
        case DW_FORM_CLASS_LOCLIST:
        case DW_FORM_CLASS_LOCLISTSPTR:
        case DW_FORM_CLASS_RNGLIST:
        case DW_FORM_CLASS_RNGLISTSPTR: {
            Dwarf_Off offset = 0;
            // Offsets into another section. Forms that this call does not accept are read as plain
            // numbers instead.
            if (dwarf_global_formref(attribute, &offset, &error) == DW_DLV_OK) {
                value = offset;
            } else {
                check(dwarf_formudata(attribute, &value, &error), "dwarf_formudata");
            }
            break;
        }
        // Other classes add nothing to the checksum, but the attribute has already been counted.
        default:
            break;
        }
        counts_.checksum += value;

        // The switch has fetched only a length, an offset or a constant for these attributes;
        // their contents are decoded here.
        if (code == DW_AT_location || code == DW_AT_data_member_location || code == DW_AT_frame_base ||
            code == DW_AT_vtable_elem_location || code == DW_AT_segment) {
            visitLocation(attribute);
        } else if (code == DW_AT_ranges) {
            // `value` is the list's offset as fetched by the switch above.
            visitRanges(die, value);
        }
    }

    // A location the consumer cannot describe (a plain constant member
    // offset, say) is skipped rather than counted.
    void visitLocation(Dwarf_Attribute attribute) {
        Dwarf_Locdesc** descriptions = nullptr;
        Dwarf_Signed count = 0;
        Dwarf_Error error = nullptr;
        // Covers both shapes: a single expression comes back as one description, a location list
        // as one for each entry.
        if (dwarf_loclist_n(attribute, &descriptions, &count, &error) != DW_DLV_OK) {
            // Each failure may allocate an error record; freeing it keeps a file with many such
            // attributes from piling them up and raising the measured peak.
            if (error != nullptr) dwarf_dealloc(debug_, error, DW_DLA_ERROR);
            return;
        }
        for (Dwarf_Signed i = 0; i < count; ++i) {
            ++counts_.locations;
            Dwarf_Locdesc* description = descriptions[i];
            // ld_cents is the number of operations in the expression: DW_OP_fbreg 16 is one
            // operation, with 16 as its first operand.
            for (Dwarf_Half j = 0; j < description->ld_cents; ++j) {
                const Dwarf_Loc& op = description->ld_s[j];
                counts_.checksum += op.lr_atom + op.lr_number + op.lr_number2;
            }
            // From the inside out: the operations, then the description that points to them, and
            // after the loop the array of descriptions.
            dwarf_dealloc(debug_, description->ld_s, DW_DLA_LOC_BLOCK);
            dwarf_dealloc(debug_, description, DW_DLA_LOCDESC);
        }
        dwarf_dealloc(debug_, descriptions, DW_DLA_LIST);
    }

    // The DIE tells libdwarf which unit the list belongs to. A list that cannot be read adds
    // nothing and does not end the run.
    void visitRanges(Dwarf_Die die, Dwarf_Unsigned offset) {
        Dwarf_Ranges* ranges = nullptr;
        Dwarf_Signed count = 0;
        Dwarf_Unsigned bytes = 0;
        Dwarf_Error error = nullptr;
        if (dwarf_get_ranges_a(debug_, offset, die, &ranges, &count, &bytes, &error) != DW_DLV_OK) return;
        for (Dwarf_Signed i = 0; i < count; ++i) counts_.checksum += ranges[i].dwr_addr1 + ranges[i].dwr_addr2;
        dwarf_ranges_dealloc(debug_, ranges, count);
    }

    void visitLines(Dwarf_Die root) {
        Dwarf_Error error = nullptr;
        char** names = nullptr;
        Dwarf_Signed nameCount = 0;
        if (dwarf_srcfiles(root, &names, &nameCount, &error) == DW_DLV_OK) {
            for (Dwarf_Signed i = 0; i < nameCount; ++i) {
                // Building a string makes the whole name be read, not just its pointer.
                counts_.checksum += std::string(names[i]).size();
                dwarf_dealloc(debug_, names[i], DW_DLA_STRING);
            }
            dwarf_dealloc(debug_, names, DW_DLA_LIST);
        }
        Dwarf_Line* lines = nullptr;
        Dwarf_Signed count = 0;
        // A unit without a line table ends here and adds no rows.
        if (dwarf_srclines(root, &lines, &count, &error) != DW_DLV_OK) return;
        for (Dwarf_Signed i = 0; i < count; ++i) {
            Dwarf_Bool beginStatement = 0, endSequence = 0, basicBlock = 0, prologueEnd = 0, epilogueBegin = 0;
            Dwarf_Unsigned line = 0, file = 0, column = 0, isa = 0, discriminator = 0;
            Dwarf_Addr address = 0;
            check(dwarf_linebeginstatement(lines[i], &beginStatement, &error), "dwarf_linebeginstatement");
            check(dwarf_lineendsequence(lines[i], &endSequence, &error), "dwarf_lineendsequence");
            check(dwarf_lineno(lines[i], &line, &error), "dwarf_lineno");
            check(dwarf_line_srcfileno(lines[i], &file, &error), "dwarf_line_srcfileno");
            check(dwarf_lineaddr(lines[i], &address, &error), "dwarf_lineaddr");
            check(dwarf_lineoff_b(lines[i], &column, &error), "dwarf_lineoff_b");
            // From here on the values are fetched for their cost alone and stay out of the
            // checksum.
            check(dwarf_lineblock(lines[i], &basicBlock, &error), "dwarf_lineblock");
            check(dwarf_prologue_end_etc(lines[i], &prologueEnd, &epilogueBegin, &isa, &discriminator, &error),
                  "dwarf_prologue_end_etc");
            counts_.checksum += line + file + column + address + beginStatement + endSequence;
            // Rows that end a sequence are counted too.
            ++counts_.lineRows;
        }
        // Frees the rows and their array together, so no row may be used after it.
        dwarf_srclines_dealloc(debug_, lines, count);
    }

    // Borrowed: runFloor opens it and finishes it.
    Dwarf_Debug debug_;
    Counts& counts_;
    // Version and offset size of the unit being visited, replaced at each unit header.
    Dwarf_Half version_ = 0;
    Dwarf_Half offsetSize_ = 0;
};

// Every section with its bytes, the ELF header and the program headers.
void copyElf(Elf* input, const std::string& outputPath) {
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + outputPath);
    Elf* output = elf_begin(fd, ELF_C_WRITE, nullptr);
    if (output == nullptr) throw std::runtime_error("elf_begin for writing");
    GElf_Ehdr header;
    // The new header must have the input's class, 32-bit or 64-bit, and must exist before sections
    // are added.
    if (gelf_newehdr(output, gelf_getclass(input)) == nullptr || gelf_getehdr(input, &header) == nullptr) {
        throw std::runtime_error("ELF header");
    }
    std::size_t sections = 0;
    elf_getshdrnum(input, &sections);
    // Section 0 is the reserved null section, which libelf creates itself. Starting at 1 and
    // copying in order gives every section its old index, so sh_link, sh_info and e_shstrndx still
    // point to the right ones.
    for (std::size_t i = 1; i < sections; ++i) {
        Elf_Scn* from = elf_getscn(input, i);
        Elf_Scn* to = elf_newscn(output);
        GElf_Shdr shdr;
        if (from == nullptr || to == nullptr || gelf_getshdr(from, &shdr) == nullptr) {
            throw std::runtime_error("section");
        }
        for (Elf_Data* data = elf_getdata(from, nullptr); data != nullptr; data = elf_getdata(from, data)) {
            // Copies the descriptor, including its pointer to the bytes, but not the bytes. The
            // input must therefore stay open until elf_update has written the output.
            Elf_Data* copy = elf_newdata(to);
            *copy = *data;
        }
        gelf_update_shdr(to, &shdr);
    }
    std::size_t segments = 0;
    elf_getphdrnum(input, &segments);
    // The table must be allocated before entries can be stored in it. Relocatable objects usually
    // have no segments and skip this.
    if (segments > 0 && gelf_newphdr(output, segments) != nullptr) {
        for (std::size_t i = 0; i < segments; ++i) {
            GElf_Phdr phdr;
            if (gelf_getphdr(input, static_cast<int>(i), &phdr) != nullptr) {
                gelf_update_phdr(output, static_cast<int>(i), &phdr);
            }
        }
    }
    gelf_update_ehdr(output, &header);
    // Nothing reaches the file before this call; until then the output exists only in libelf's
    // structures.
    if (elf_update(output, ELF_C_WRITE) < 0) throw std::runtime_error("elf_update");
    elf_end(output);
    ::close(fd);
}

// Runs `work` on the file opened through libelf; closed also when it throws.
template <typename Work>
void withElf(const std::string& path, Work work) {
    // The members start out as "not opened", so a throw at any point below releases just what was
    // acquired. The Elf goes before the descriptor it reads from.
    struct Opened {
        int fd = -1;
        Elf* elf = nullptr;
        ~Opened() {
            if (elf != nullptr) elf_end(elf);
            if (fd >= 0) ::close(fd);
        }
    } opened;
    opened.fd = ::open(path.c_str(), O_RDONLY);
    if (opened.fd < 0) throw std::runtime_error("cannot open " + path);
    // libelf requires this call before elf_begin.
    elf_version(EV_CURRENT);
    opened.elf = elf_begin(opened.fd, ELF_C_READ, nullptr);
    if (opened.elf == nullptr) throw std::runtime_error("elf_begin");
    // The handle is valid only during this call, so `work` must not keep it.
    work(opened.elf);
}

Counts runFloor(const std::string& inputPath, const std::string& outputPath) {
    Counts counts;
    withElf(inputPath, [&](Elf* elf) {
        Dwarf_Debug debug = nullptr;
        Dwarf_Error error = nullptr;
        // libdwarf works on the same Elf handle that copyElf reads, so the input is opened once.
        // It does not take the handle over: dwarf_finish comes first, then withElf closes the Elf.
        if (dwarf_elf_init(elf, DW_DLC_READ, nullptr, nullptr, &debug, &error) != DW_DLV_OK) {
            throw std::runtime_error("dwarf_elf_init");
        }
        Floor(debug, counts).visitUnits();
        copyElf(elf, outputPath);
        dwarf_finish(debug, &error);
    });
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Removes --runs and its number wherever they stand, so the checks below see only the other
    // arguments.
    const int runs = bench::takeRuns(arguments, 5);
    std::string merged;
    std::string mergedOut;
    // The bound makes sure that two values follow the option. With ELF OUT --merged M O there are
    // five arguments, the option is at 2, and erasing three leaves the two paths. With a value
    // missing, the option stays and the count check below rejects the command.
    for (std::size_t i = 0; i + 2 < arguments.size(); ++i) {
        if (arguments[i] != "--merged") continue;
        merged = arguments[i + 1];
        mergedOut = arguments[i + 2];
        arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                        arguments.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        break;
    }
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: %s ELF OUT [--runs N] [--merged MERGED MERGED_OUT]\n", argv[0]);
        return 2;
    }
    Counts counts;
    try {
        // Both copies lie inside the timed work. For an even number of runs the result is the
        // upper of the two middle times: of 4 sorted times, the third.
        const double ms = bench::medianMs(runs, [&] {
            counts = runFloor(arguments[0], arguments[1]);
            if (!merged.empty()) withElf(merged, [&](Elf* elf) { copyElf(elf, mergedOut); });
        });
        std::printf("floor_ms %.3f\npeak_kb %ld\ndies %zu\nattributes %zu\nline_rows %zu\nlocations %zu\n", ms,
                    bench::peakKb(), counts.dies, counts.attributes, counts.lineRows, counts.locations);
        // Not printed: some operands are pointers, so the sum differs from
        // run to run.
        volatile uint64_t sink = counts.checksum;
        (void)sink;
    } catch (const std::exception& e) {
        // Any exception from the runs ends up here, so a failed run prints no figures and exits
        // with 1; wrong usage exits with 2.
        std::fprintf(stderr, "floor failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
