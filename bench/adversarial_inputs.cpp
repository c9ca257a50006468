// Writes the inputs of the adversarial scaling table: small front-end files
// whose cost to merge would grow faster than their size if the merge let
// it. Each family is one DWARF 2 unit in assembly (bench/run assembles it
// with clang for x86-64) and a finalizer file for it.
//
//   linemap-bench-adversarial FAMILY SIZE OUT      writes OUT.s and OUT.dbg
//   linemap-bench-adversarial forge-alignment OBJ  sets every .pad* section
//                                                  of OBJ to 1 MiB alignment
//
// Families, SIZE being what doubles:
//   long_name    one Vardo C subprogram whose name is SIZE bytes long, and a
//                record named by a prefix of it (base offset 0)
//   shared_name  SIZE Vardo C subprograms that share one 320 KiB name
//   nesting      lexical blocks nested SIZE deep, none with DW_AT_sibling
//   sections     SIZE one-byte allocated sections, to be forged to 1 MiB
//                alignment after assembly: the input stays a few KiB
//   many_ranges  ten variables in registers of one clang subprogram, each
//                held by the finalizer over SIZE one-position ranges (SIZE
//                at most 32767, the positions being 16-bit)
//   many_units   SIZE units in one image, the first with the kernel's
//                subprogram, each other with a subprogram of no record
//   many_lists   one clang subprogram with SIZE variables, each with a
//                location list of its own, and SIZE lexical blocks, each
//                with a range list of its own
//   shared_image the image of one kernel, which bench/run packs SIZE times
//                into one container (its kernels share the libdwarf read)
#include <gelf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "finalizer/finalizer_writer.h"

namespace {

constexpr const char* vardoProducer = "Vardo(R) C Compiler (adversarial input)";
constexpr const char* clangProducer = "clang version 14.0.6 (adversarial input)";
constexpr unsigned sharedNameLength = 320 * 1024;

// 16 bytes of code at k, a unit whose root and subprograms cover it, and
// the abbreviations every family uses: 1 unit (children), 2 subprogram
// named by DW_FORM_strp, 3 lexical block (children, no attributes),
// 4 variable without attributes, 5 variable with a DW_FORM_block1
// location, 6 subprogram as 2 with children, 7 variable with a location
// list (DW_FORM_data4), 8 lexical block with a range list (DW_FORM_data4).
std::string unitHeader(const char* producer, const std::string& label) {
    return "\t.long " + label + "_end - " + label + "_start\n" + label +
           "_start:\n"
           "\t.short 2\n\t.long .debug_abbrev\n\t.byte 8\n"
           "\t.uleb128 1\n\t.asciz \"" +
           producer + "\"\n\t.quad k\n\t.quad .Lend\n";
}

std::string unitStart(const char* producer) {
    return std::string("\t.text\n\t.globl k\nk:\n\t.fill 16, 1, 0x90\n.Lend:\n\n") +
           "\t.section .debug_abbrev,\"\",@progbits\n"
           "\t.byte 1, 0x11, 1, 0x25, 0x08, 0x11, 0x01, 0x12, 0x01, 0, 0\n"
           "\t.byte 2, 0x2e, 0, 0x03, 0x0e, 0x11, 0x01, 0x12, 0x01, 0, 0\n"
           "\t.byte 3, 0x0b, 1, 0, 0\n"
           "\t.byte 4, 0x34, 0, 0, 0\n"
           "\t.byte 5, 0x34, 0, 0x02, 0x0a, 0, 0\n"
           "\t.byte 6, 0x2e, 1, 0x03, 0x0e, 0x11, 0x01, 0x12, 0x01, 0, 0\n"
           "\t.byte 7, 0x34, 0, 0x02, 0x06, 0, 0\n"
           "\t.byte 8, 0x0b, 0, 0x55, 0x06, 0, 0\n"
           "\t.byte 0\n\n"
           "\t.section .debug_info,\"\",@progbits\n" +
           unitHeader(producer, ".Linfo");
}

std::string subprogram() { return "\t.uleb128 2\n\t.long .Lname\n\t.quad k\n\t.quad .Lend\n"; }

std::string unitEnd() { return "\t.byte 0\n.Linfo_end:\n"; }

// A name of `length` bytes that begins with the record's name "k".
std::string nameString(unsigned length) {
    return "\n\t.section .debug_str,\"MS\",@progbits,1\n.Lname:\n\t.ascii \"k\"\n\t.fill " +
           std::to_string(length - 1) + ", 1, 0x61\n\t.byte 0\n";
}

constexpr unsigned rangedVariables = 10;

// Vardo C matches by the offset table, clang by the index table. Variable
// V<r> is the finalizer's name for front-end register r; many_ranges holds
// each of its registers over `ranges` positions, every other one.
void writeFinalizer(const std::string& path, unsigned ranges) {
    finalizer_debug_info::FinalizerFileWriter file(3);
    auto& function = file.function("k", 0).offset(0, 0).offset(16, 32).index(0, 0).index(16, 32);
    for (unsigned reg = 0; ranges > 0 && reg < rangedVariables; ++reg) {
        std::vector<finalizer_debug_info::ValueRange> held;
        for (unsigned i = 0; i < ranges; ++i) {
            const auto position = static_cast<uint16_t>(2 * i);
            held.push_back({position, static_cast<uint16_t>(position + 1),
                            finalizer_debug_info::Location::reg(static_cast<uint16_t>(32 + reg))});
        }
        function.variable("V" + std::to_string(reg), held);
    }
    file.writeTo(path);
}

std::string source(const std::string& family, unsigned size) {
    if (family == "long_name") return unitStart(vardoProducer) + subprogram() + unitEnd() + nameString(size);
    if (family == "shared_name") {
        std::string text = unitStart(vardoProducer);
        for (unsigned i = 0; i < size; ++i) text += subprogram();
        return text + unitEnd() + nameString(sharedNameLength);
    }
    if (family == "nesting") {
        return unitStart(clangProducer) + subprogram() + "\t.rept " + std::to_string(size) +
               "\n\t.uleb128 3\n\t.endr\n\t.uleb128 4\n\t.rept " + std::to_string(size) + "\n\t.byte 0\n\t.endr\n" +
               unitEnd() + nameString(2);
    }
    if (family == "many_ranges") {
        std::string text = unitStart(clangProducer) + "\t.uleb128 6\n\t.long .Lname\n\t.quad k\n\t.quad .Lend\n";
        // DW_OP_reg0 + r, one byte long.
        for (unsigned reg = 0; reg < rangedVariables; ++reg) {
            text += "\t.uleb128 5\n\t.byte 1, " + std::to_string(0x50 + reg) + "\n";
        }
        return text + "\t.byte 0\n" + unitEnd() + nameString(1);
    }
    if (family == "many_units") {
        std::string text = unitStart(clangProducer) + subprogram() + unitEnd();
        for (unsigned i = 1; i < size; ++i) {
            const std::string label = ".Lunit" + std::to_string(i);
            text += unitHeader(clangProducer, label) + "\t.uleb128 2\n\t.long .Lother\n\t.quad k\n\t.quad .Lend\n" +
                    "\t.byte 0\n" + label + "_end:\n";
        }
        return text + nameString(1) + ".Lother:\n\t.asciz \"other\"\n";
    }
    if (family == "many_lists") {
        // Each list covers the kernel's code, relative to the unit's base:
        // the location DW_OP_reg0, the range the code itself.
        std::string text = unitStart(clangProducer) + "\t.uleb128 6\n\t.long .Lname\n\t.quad k\n\t.quad .Lend\n";
        std::string locations = "\n\t.section .debug_loc,\"\",@progbits\n";
        std::string ranges = "\n\t.section .debug_ranges,\"\",@progbits\n";
        for (unsigned i = 0; i < size; ++i) {
            const std::string n = std::to_string(i);
            text += "\t.uleb128 7\n\t.long .Lloc" + n + "\n\t.uleb128 8\n\t.long .Lranges" + n + "\n";
            locations += ".Lloc" + n + ":\n\t.quad 0, 16\n\t.short 1\n\t.byte 0x50\n\t.quad 0, 0\n";
            ranges += ".Lranges" + n + ":\n\t.quad 0, 16\n\t.quad 0, 0\n";
        }
        return text + "\t.byte 0\n" + unitEnd() + nameString(1) + locations + ranges;
    }
    if (family == "shared_image") return unitStart(clangProducer) + subprogram() + unitEnd() + nameString(1);
    if (family == "sections") {
        std::string text = unitStart(clangProducer) + subprogram() + unitEnd() + nameString(2);
        for (unsigned i = 0; i < size; ++i) {
            text += "\t.section .pad" + std::to_string(i) + ",\"a\",@progbits\n\t.byte 0\n";
        }
        return text;
    }
    return "";
}

// Alignment that the file does not honour: libelf would pad every section
// of the output to it.
int forgeAlignment(const char* path) {
    std::FILE* file = std::fopen(path, "r+b");
    if (file == nullptr) return 1;
    elf_version(EV_CURRENT);
    Elf* elf = elf_begin(fileno(file), ELF_C_RDWR, nullptr);
    std::size_t names = 0;
    int forged = 0;
    if (elf != nullptr && elf_getshdrstrndx(elf, &names) == 0) {
        // The file's own layout is kept; only the headers change.
        elf_flagelf(elf, ELF_C_SET, ELF_F_LAYOUT);
        for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
            GElf_Shdr header;
            if (gelf_getshdr(section, &header) == nullptr) continue;
            const char* name = elf_strptr(elf, names, header.sh_name);
            if (name == nullptr || std::strncmp(name, ".pad", 4) != 0) continue;
            header.sh_addralign = GElf_Xword{1} << 20;
            gelf_update_shdr(section, &header);
            elf_flagshdr(section, ELF_C_SET, ELF_F_DIRTY);
            ++forged;
        }
    }
    const bool written = elf != nullptr && elf_update(elf, ELF_C_WRITE) >= 0;
    if (elf != nullptr) elf_end(elf);
    std::fclose(file);
    return written && forged > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "forge-alignment") return forgeAlignment(argv[2]);
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: %s long_name|shared_name|nesting|sections|many_ranges|many_units|many_lists|shared_image "
                     "SIZE OUT\n"
                             "       %s forge-alignment OBJECT\n", argv[0], argv[0]);
        return 2;
    }
    const unsigned size = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const std::string text = source(argv[1], size);
    if (text.empty() || size == 0 || (std::string(argv[1]) == "many_ranges" && size > 32767)) {
        std::fprintf(stderr, "unknown family %s or size 0\n", argv[1]);
        return 2;
    }
    const std::string out = argv[3];
    std::ofstream(out + ".s") << text;
    writeFinalizer(out + ".dbg", std::string(argv[1]) == "many_ranges" ? size : 0);
    return 0;
}
