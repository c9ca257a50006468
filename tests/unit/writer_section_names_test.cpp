// Sections the DWARF writers add are named through the output's section-name
// table, whatever was appended to it before.
#include <gtest/gtest.h>

#include <gelf.h>

#include <map>
#include <string>
#include <vector>

#include "dwarf_input/dwarf_reader.h"
#include "dwarf_output/output_elf.h"
#include "dwarf_output/section_sink.h"
#include "support/elf_file.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Section name -> bytes (empty for sections without data).
std::map<std::string, Bytes> sectionsOf(const std::string& path) {
    // An unreadable file gives an empty map instead of an error, and the caller then fails on the
    // missing .debug_loc.
    test_support::ElfFile file(path);
    std::map<std::string, Bytes> sections;
    std::size_t names = 0;
    if (file.get() == nullptr || elf_getshdrstrndx(file.get(), &names) != 0) return sections;
    // Starting from null, elf_nextscn skips the reserved section 0, so that one never counts as
    // unnamed.
    for (Elf_Scn* scn = elf_nextscn(file.get(), nullptr); scn != nullptr; scn = elf_nextscn(file.get(), scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr) continue;
        const char* name = elf_strptr(file.get(), names, header.sh_name);
        // The entry is made before the data is looked at, so a section without data can still be
        // counted. A name offset that libelf cannot resolve ends up under "<unnamed>".
        Bytes& bytes = sections[name != nullptr ? name : "<unnamed>"];
        const Elf_Data* data = elf_getdata(scn, nullptr);
        if (data != nullptr && data->d_buf != nullptr) {
            const auto* begin = static_cast<const unsigned char*>(data->d_buf);
            // The data buffer belongs to the ELF handle, so the bytes are copied out before the
            // file object goes away.
            bytes.assign(begin, begin + data->d_size);
        }
    }
    return sections;
}

TEST(WriterSectionNames, DebugLocIsNamedWithOrWithoutDebugFrameBeforeIt) {
    // The input keeps its section names in .strtab and has no .debug_loc.
    const std::string input = std::string(LINEMAP_FIXTURE_DIR) + "/accumulate_g2_O0.o";
    for (bool frameFirst : {true, false}) {
        SCOPED_TRACE(frameFirst ? "after .debug_frame" : "alone");
        test_support::TempDir dir;
        const std::string outputPath = dir.file("out.elf");
        {
            dwarf_info::DwarfReader reader(input);
            reader.read();
            dwarf_output::OutputElf output(outputPath, reader.getElf());
            output.copyInput();
            dwarf_output::SectionSink sink(output);
            // An empty .debug_frame is added all the same, as the writer
            // adds one for a kernel without frames.
            if (frameFirst) sink.fillOrAdd(".debug_frame", {}, true);
            const Bytes loc{1, 2, 3, 4, 5};
            sink.fillOrAdd(".debug_loc", loc);
            output.finish();
        }
        const std::map<std::string, Bytes> sections = sectionsOf(outputPath);
        EXPECT_EQ(sections.count("<unnamed>"), 0u);
        EXPECT_EQ(sections.count(".debug_frame"), frameFirst ? 1u : 0u);
        ASSERT_EQ(sections.count(".debug_loc"), 1u);
        EXPECT_EQ(sections.at(".debug_loc"), (Bytes{1, 2, 3, 4, 5}));
    }
}

}  // namespace
