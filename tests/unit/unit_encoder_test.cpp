// Units laid out by hand: the same bytes the libdwarf producer lays out for
// the same DIEs (merged files keep their layout), and pointers into the
// sections the writer lays out that readers take as pointers.
#include <gtest/gtest.h>

#include <dwarf.h>
#include <libdwarf.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"
#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_output/attribute_forms.h"
#include "dwarf_output/output_dies.h"
#include "dwarf_output/string_section_writer.h"
#include "dwarf_output/unit_encoder.h"
#include "dwarf_output/writer_messages.h"
#include "support/elf_builder.h"
#include "support/reference_producer.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
using dwarf_output::OutputValue;

// A random unit: a tree of DIEs (some deep, some wide, some leaves with
// later siblings) whose attributes come in random order and take values of
// every kind the writer writes, over sizes that change their forms.
struct RandomUnit {
    dwarf_info::CompilationUnit dieStorage;
    // Refers into dieStorage, which therefore has to be declared first. A copy of the struct would
    // still refer to the root of the one it was copied from, so the unit is passed by reference.
    dwarf_info::Die& root = dieStorage.root;
    std::vector<dwarf_info::Die*> dies;  // pre-order
    // Runs parallel to dies, as strings does: index n means the same DIE in all three. The value
    // of a DW_FORM_ref4 attribute is such an index too, not a byte offset.
    std::vector<std::vector<OutputValue>> values;
    // Of each DIE, the text of each string attribute by code.
    std::vector<std::map<uint16_t, std::string>> strings;
    dwarf_output::StringSectionWriter stringSection;
    // The bytes behind every block value. The values hold raw pointers into it, so it must not be
    // resized once they are made.
    Bytes block;
};

// Draws a limit first and then a number up to it, so that one-byte and two-byte values come up as
// often as wide ones. Uniform 64-bit numbers would nearly always need eight bytes and leave the
// short forms untested.
uint64_t randomMagnitude(std::mt19937_64& random) {
    static const uint64_t limits[] = {0x7F, 0xFF, 0x100, 0xFFFF, 0x10000, 0xFFFFFFFF, 0x100000000, ~0ull};
    const uint64_t limit = limits[random() % std::size(limits)];
    // For the all-ones limit, limit + 1 would wrap to 0 and the remainder would divide by zero, so
    // the whole range is drawn directly.
    return limit == ~0ull ? random() : random() % (limit + 1);
}

// Works in a fixed order: grow the tree, number it, give out attributes, then place the strings.
// References need the final count and numbering of DIEs, and string offsets need the final order
// of attributes.
void fillRandomUnit(RandomUnit& unit, std::mt19937_64& random, std::size_t dieCount) {
    unit.root.tag = DW_TAG_compile_unit;
    unit.dies.push_back(&unit.root);
    unit.block.assign(300, 0xab);
    while (unit.dies.size() < dieCount) {
        // Any DIE made so far can be the parent, which gives wide trees and leaves with later
        // siblings; the one-in-three choice of the newest DIE adds long chains.
        dwarf_info::Die* parent = unit.dies[random() % unit.dies.size()];
        if (random() % 3 == 0) parent = unit.dies.back();  // deeper
        dwarf_info::Die& child = unit.dieStorage.addChild(*parent);
        child.tag = static_cast<uint16_t>(random() % 2 == 0 ? DW_TAG_variable : DW_TAG_lexical_block);
        unit.dies.push_back(&child);
    }
    // Pre-order, as OutputDies numbers them.
    unit.dies.clear();
    // The list so far is in order of creation, where a late child of an early DIE comes last. It
    // is rebuilt by walking the tree with an explicit stack.
    std::vector<dwarf_info::Die*> pending{&unit.root};
    while (!pending.empty()) {
        dwarf_info::Die* die = pending.back();
        pending.pop_back();
        unit.dies.push_back(die);
        // Children go on the stack last to first, so that the first child is popped next and its
        // whole subtree is listed before its sibling. With children A and B, B is pushed, then A;
        // A's children then land above B.
        for (auto child = die->children.rbegin(); child != die->children.rend(); ++child) pending.push_back(*child);
    }
    unit.values.resize(unit.dies.size());
    unit.strings.resize(unit.dies.size());
    for (std::size_t n = 0; n < unit.dies.size(); ++n) {
        std::vector<OutputValue>& values = unit.values[n];
        // One value per kind at most, so that codes stay unique.
        for (int kind = 0; kind < 10; ++kind) {
            // Each kind is taken one time in three, so a DIE has between none and ten attributes,
            // and DIEs with different sets need different abbreviations.
            if (random() % 3 != 0) continue;
            OutputValue value;
            switch (kind) {
            // The form comes from the writer's own choice for this value, so the comparison with
            // the producer also checks that both pick the same size.
            case 0: value.code = DW_AT_byte_size; value.value = randomMagnitude(random);
                value.form = dwarf_output::unsignedConstantForm(value.code, value.value); break;
            case 1: value.code = DW_AT_call_column; value.value = randomMagnitude(random);
                value.form = dwarf_output::unsignedConstantForm(value.code, value.value); break;
            // Multiplying by all ones negates modulo 2^64: 0x7F becomes the two's complement of
            // -0x7F. The cast back to int64_t then lets the form be chosen for the signed number.
            case 2: value.code = DW_AT_const_value; value.value = randomMagnitude(random) * (random() % 2 ? 1 : ~0ull);
                value.form = dwarf_output::signedConstantForm(value.code, static_cast<int64_t>(value.value)); break;
            case 3: value.code = DW_AT_call_line; value.value = randomMagnitude(random) * (random() % 2 ? 1 : ~0ull);
                value.form = dwarf_output::signedConstantForm(value.code, static_cast<int64_t>(value.value)); break;
            // The producer keeps a string under four bytes inline, the
            // writer none: only the lengths both put in .debug_str. Few
            // lengths, so that many DIEs share a name.
            case 4: value.code = DW_AT_name; value.form = DW_FORM_strp;
                // Only the text is kept here; the offset is filled in after the shuffle, once it
                // is settled which string comes first.
                unit.strings[n][value.code] = std::string(4 + random() % 16, 'n'); break;
            case 5: value.code = DW_AT_external; value.form = DW_FORM_flag; value.value = random() % 2; break;
            case 6: value.code = DW_AT_location; value.form = DW_FORM_block; value.bytes = unit.block.data();
                // Lengths are 0 to 4 or 128 to 299, on both sides of the point where a ULEB128
                // length grows from one byte to two. The longest stays within the 300 bytes of the
                // block.
                value.length = random() % 2 ? random() % 5 : 128 + random() % 172; break;
            case 7: value.code = DW_AT_low_pc; value.form = DW_FORM_addr; value.value = random(); break;
            // May name the DIE itself or one later in the unit, so forward references, whose
            // target is not yet laid out, are covered.
            case 8: value.code = DW_AT_type; value.form = DW_FORM_ref4; value.value = random() % unit.dies.size(); break;
            case 9: value.code = DW_AT_MIPS_linkage_name; value.form = DW_FORM_strp;
                unit.strings[n][value.code] = "linkage"; break;
            }
            values.push_back(value);
        }
        // The order of attributes is part of an abbreviation, so DIEs with the same attributes in
        // another order must not share one.
        std::shuffle(values.begin(), values.end(), random);
    }
    // In the order the producer is given them, which places its strings.
    for (std::size_t n = 0; n < unit.dies.size(); ++n) {
        for (OutputValue& value : unit.values[n]) {
            // The text is looked up by attribute code, which the shuffle leaves intact, and the
            // value becomes its offset in the section.
            if (value.form == DW_FORM_strp) value.value = unit.stringSection.add(unit.strings[n].at(value.code));
        }
    }
}

// What the producer lays out for the unit: .debug_info, .debug_abbrev and
// .debug_str.
test_support::ReferenceProducer::Sections produced(const RandomUnit& unit, unsigned addressSize, bool withLines) {
    test_support::ReferenceProducer producer(addressSize);
    Dwarf_Error error = nullptr;
    // Leads from a DIE of the model to its counterpart in the producer. All counterparts are made
    // before any is linked or given attributes, since a reference may point to a DIE later in the
    // list.
    std::map<const dwarf_info::Die*, Dwarf_P_Die> made;
    for (const dwarf_info::Die* die : unit.dies)
        made[die] = dwarf_new_die(producer.get(), die->tag, nullptr, nullptr, nullptr, nullptr, &error);
    for (const dwarf_info::Die* die : unit.dies) {
        for (std::size_t i = 0; i < die->children.size(); ++i) {
            // libdwarf places a new DIE by one neighbour: the first child is hung below its
            // parent, each later one to the right of the sibling before it. This keeps the order
            // of the children.
            if (i == 0)
                dwarf_die_link(made[die->children[0]], made[die], nullptr, nullptr, nullptr, &error);
            else
                dwarf_die_link(made[die->children[i]], nullptr, nullptr, made[die->children[i - 1]],
                               nullptr, &error);
        }
    }
    for (std::size_t n = 0; n < unit.dies.size(); ++n) {
        Dwarf_P_Die die = made[unit.dies[n]];
        for (const OutputValue& value : unit.values[n]) {
            // The form chosen for the writer selects the libdwarf call. Fixed-size constants have
            // no case of their own: in the default branch the producer picks the size itself, and
            // the byte comparison shows whether it agrees.
            switch (value.form) {
            case DW_FORM_udata: dwarf_add_AT_any_value_uleb(die, value.code, value.value, &error); break;
            case DW_FORM_sdata:
                dwarf_add_AT_any_value_sleb(die, value.code, static_cast<Dwarf_Signed>(value.value), &error); break;
            case DW_FORM_strp:
                dwarf_add_AT_string(producer.get(), die, value.code,
                                    const_cast<char*>(unit.strings[n].at(value.code).c_str()), &error); break;
            case DW_FORM_flag:
                dwarf_add_AT_flag(producer.get(), die, value.code, static_cast<Dwarf_Small>(value.value), &error); break;
            case DW_FORM_block:
                dwarf_add_AT_block(producer.get(), die, value.code, const_cast<Dwarf_Small*>(value.bytes),
                                   value.length, &error); break;
            case DW_FORM_addr: dwarf_add_AT_targ_address(producer.get(), die, value.code, value.value, 0, &error); break;
            case DW_FORM_ref4:
                // The index is turned into the producer's handle for that DIE; the producer works
                // out the offset when it lays out the unit.
                dwarf_add_AT_reference(producer.get(), die, value.code, made[unit.dies[value.value]], &error); break;
            default:
                // A fixed-size data form does not say whether its number is signed, so the
                // attribute code decides: DW_AT_const_value goes in as signed, whatever else gets
                // here as unsigned.
                if (value.code == DW_AT_const_value)
                    dwarf_add_AT_signed_const(producer.get(), die, value.code,
                                              static_cast<Dwarf_Signed>(value.value), &error);
                else
                    dwarf_add_AT_unsigned_const(producer.get(), die, value.code, value.value, &error);
            }
        }
    }
    // A single row is enough to give the unit a line program, the counterpart of the line offset 0
    // that the test passes to encodeUnit. The sequence has to open with an address and close with
    // an end, here 0x10 to 0x20.
    if (withLines) {
        dwarf_add_file_decl(producer.get(), const_cast<char*>("a.cl"), 0, 0, 0, &error);
        dwarf_lne_set_address(producer.get(), 0x10, 0, &error);
        dwarf_add_line_entry_b(producer.get(), 1, 0x10, 3, 1, 1, 0, 0, 0, 0, 0, &error);
        dwarf_lne_end_sequence(producer.get(), 0x20, &error);
    }
    // Handing over the root brings in the tree linked below it, so this comes after all links and
    // attributes and right before the layout.
    EXPECT_EQ(dwarf_add_die_to_debug(producer.get(), made[&unit.root], &error), 0u);
    return producer.layOut();
}

TEST(UnitEncoder, LaysOutUnitsAsTheLibdwarfProducerDoes) {
    // The generator is seeded with the loop counter, so the seed named in a failure's trace
    // identifies the unit that failed.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        RandomUnit unit;
        // Every fourth seed may reach 400 DIEs, the others 40, and there is always at least the
        // root. Seed 12, for example, gives a large unit with 4-byte addresses and lines; seed 9 a
        // small one with 8-byte addresses and lines.
        fillRandomUnit(unit, random, 1 + random() % (seed % 4 == 0 ? 400 : 40));
        const unsigned addressSize = seed % 2 ? 8 : 4;
        const bool withLines = seed % 3 == 0;

        const test_support::ReferenceProducer::Sections sections = produced(unit, addressSize, withLines);
        // The producer's .debug_str starts with the strings of the producers
        // before it in the process, and its offsets count on from them.
        const Bytes strings = unit.stringSection.bytes();
        // Guards the subtraction below, which would wrap around if the producer had fewer bytes.
        ASSERT_GE(sections.strings.size(), strings.size());
        // With 500 bytes from the producer and 120 from the writer the base is 380, and a string
        // at the writer's offset 10 is at 390 for the producer. One shift fits every string
        // because the tail is checked to be byte for byte the same.
        const std::size_t stringBase = sections.strings.size() - strings.size();
        EXPECT_EQ(strings, Bytes(sections.strings.begin() + stringBase, sections.strings.end()));

        dwarf_output::OutputDies dies;
        // The root gets index 0 in the empty collection and its descendants follow in pre-order.
        // That is what lets unit.values[n] be matched to dies.dies[n] below.
        ASSERT_EQ(dies.add(unit.root), 0u);
        ASSERT_EQ(dies.dies.size(), unit.dies.size());
        for (std::size_t n = 0; n < unit.dies.size(); ++n) {
            // The values of all DIEs share one array, and each DIE names its slice of it. The
            // start has to be noted before the insertion: after a DIE with three values, the next
            // slice starts at 3.
            dies.dies[n].firstValue = static_cast<uint32_t>(dies.values.size());
            dies.dies[n].valueCount = static_cast<uint32_t>(unit.values[n].size());
            dies.values.insert(dies.values.end(), unit.values[n].begin(), unit.values[n].end());
        }
        for (OutputValue& value : dies.values) {
            // Only the copies in dies are shifted. The producer was given the texts themselves, so
            // it needs no offsets.
            if (value.form == DW_FORM_strp) value.value += stringBase;
        }
        const dwarf_output::EncodedUnit encoded =
            dwarf_output::encodeUnit(dies, 0, static_cast<uint32_t>(dies.dies.size()), addressSize, 0,
                                     withLines ? std::optional<uint64_t>(0) : std::nullopt);
        // Compares whole sections, not just decoded contents, so the numbering of abbreviations
        // and the offsets of references have to agree as well.
        EXPECT_EQ(encoded.info, sections.info);
        EXPECT_EQ(encoded.abbreviations, sections.abbreviations);
    }
}

// Attribute code -> (form, form class, value) as libdwarf reads them, for
// every named DIE of a file holding one unit.
struct ReadAttribute {
    Dwarf_Half form = 0;
    Dwarf_Form_Class formClass = DW_FORM_CLASS_UNKNOWN;
    // Stays 0 if libdwarf reads the attribute neither as an unsigned number nor as a reference.
    uint64_t value = 0;
};

// Puts the three sections into a small ELF file, because libdwarf is to read them as it would any
// other input, and collects the attributes of the DIEs by name. DIEs of the same name would share
// an entry, so callers give each its own.
std::map<std::string, std::map<Dwarf_Half, ReadAttribute>> readBack(const Bytes& info, const Bytes& abbreviations,
                                                                    const Bytes& strings, unsigned addressSize) {
    test_support::TempDir dir;
    const std::string path = dir.file("unit.o");
    test_support::ElfBuilder()
        .elfClass(addressSize == 8 ? ELFCLASS64 : ELFCLASS32)
        .section(test_support::ElfSection(".debug_info", SHT_PROGBITS, 0, 0, 0, 1, info))
        .section(test_support::ElfSection(".debug_abbrev", SHT_PROGBITS, 0, 0, 0, 1, abbreviations))
        .section(test_support::ElfSection(".debug_str", SHT_PROGBITS, 0, 0, 0, 1, strings))
        .write(path);
    dwarf_info::DwarfFile file(path);
    file.initDwarf();
    Dwarf_Debug debug = file.debug();
    std::map<std::string, std::map<Dwarf_Half, ReadAttribute>> dies;
    Dwarf_Unsigned headerLength = 0, typeOffset = 0, next = 0;
    Dwarf_Half version = 0, size = 0, lengthSize = 0, extensionSize = 0, unitType = 0;
    Dwarf_Off abbreviationOffset = 0;
    Dwarf_Sig8 signature{};
    Dwarf_Error error = nullptr;
    Dwarf_Die root = nullptr;
    // The header has to be read first: with a null DIE, dwarf_siblingof_b returns the root of the
    // unit whose header was read last. A failure is recorded with ADD_FAILURE because the fatal
    // assertions of GoogleTest return without a value, which this function cannot do.
    if (dwarf_next_cu_header_d(debug, true, &headerLength, &version, &abbreviationOffset, &size, &lengthSize,
                               &extensionSize, &signature, &typeOffset, &next, &unitType, &error) != DW_DLV_OK ||
        dwarf_siblingof_b(debug, nullptr, true, &root, &error) != DW_DLV_OK) {
        ADD_FAILURE() << "libdwarf reads no unit";
        return dies;
    }
    std::vector<Dwarf_Die> pending{root};
    while (!pending.empty()) {
        Dwarf_Die die = pending.back();
        pending.pop_back();
        Dwarf_Die other = nullptr;
        // Children and siblings are queued before the name is looked at, so named DIEs below or
        // after an unnamed one are still found.
        if (dwarf_child(die, &other, &error) == DW_DLV_OK) pending.push_back(other);
        // Each DIE is reached by one way only, as the first child of its parent or as the next
        // sibling of the DIE before it. The order of visits does not matter, as the results go
        // into a map.
        if (die != root && dwarf_siblingof_b(debug, die, true, &other, &error) == DW_DLV_OK) pending.push_back(other);
        char* name = nullptr;
        Dwarf_Attribute* attributes = nullptr;
        Dwarf_Signed count = 0;
        if (dwarf_diename(die, &name, &error) != DW_DLV_OK ||
            dwarf_attrlist(die, &attributes, &count, &error) != DW_DLV_OK)
            continue;
        for (Dwarf_Signed i = 0; i < count; ++i) {
            Dwarf_Half code = 0;
            ReadAttribute read;
            dwarf_whatattr(attributes[i], &code, &error);
            dwarf_whatform(attributes[i], &read.form, &error);
            // The form alone is not enough: in DWARF 2, DW_FORM_data4 holds a plain constant for
            // one attribute and a section pointer for another, so version and attribute code go in
            // too.
            read.formClass = dwarf_get_form_class(version, code, lengthSize, read.form);
            Dwarf_Unsigned value = 0;
            Dwarf_Off offset = 0;
            // Constants and section pointers are read as numbers. References fail there and are
            // read as offsets into .debug_info instead.
            if (dwarf_formudata(attributes[i], &value, &error) == DW_DLV_OK)
                read.value = value;
            else if (dwarf_global_formref(attributes[i], &offset, &error) == DW_DLV_OK)
                read.value = offset;
            dies[name][code] = read;
        }
    }
    return dies;
}

// Adds the name to the section as a side effect, so the section's bytes may only be taken after
// the last call.
OutputValue named(dwarf_output::StringSectionWriter& strings, const char* name) {
    OutputValue value;
    value.code = DW_AT_name;
    value.form = DW_FORM_strp;
    value.value = strings.add(name);
    return value;
}

// Sets code, form and value as given and checks nothing. The tests also use it for a plain
// constant and for a reference.
OutputValue pointer(uint16_t code, uint16_t form, uint64_t offset) {
    OutputValue value;
    value.code = code;
    value.form = form;
    value.value = offset;
    return value;
}

// Each pointer into a section laid out by hand reads as one: four bytes in
// the form readers class as a list or frame pointer, and the attributes
// after it where they were.
TEST(UnitEncoder, SectionPointersReadAsFourBytePointers) {
    for (unsigned addressSize : {8u, 4u}) {
        SCOPED_TRACE(addressSize);
        dwarf_info::CompilationUnit model;
        dwarf_info::Die& root = model.root;
        root.tag = DW_TAG_compile_unit;
        dwarf_info::Die& function = model.addChild(root);
        function.tag = DW_TAG_subprogram;
        // Together with the root and the function this makes five DIEs, numbered in pre-order: 0
        // the unit, 1 "f", 2 "v", 3 "w", 4 "b". The lists of values below follow the same
        // numbering.
        for (uint16_t tag : {DW_TAG_variable, DW_TAG_variable, DW_TAG_lexical_block}) model.addChild(function).tag = tag;
        dwarf_output::OutputDies dies;
        dies.add(root);
        dwarf_output::StringSectionWriter strings;
        const std::vector<std::vector<OutputValue>> values = {
            {named(strings, "unit")},
            {named(strings, "f"), pointer(DW_AT_decl_line, DW_FORM_data1, 7)},
            {named(strings, "v"), pointer(DW_AT_location, DW_FORM_data4, 0x1234)},
            {named(strings, "w"), pointer(DW_AT_location, DW_FORM_data4, 0xFFFFFFFF)},
            {named(strings, "b"), pointer(DW_AT_ranges, DW_FORM_data4, 0)},
        };
        for (std::size_t n = 0; n < values.size(); ++n) {
            dies.dies[n].firstValue = static_cast<uint32_t>(dies.values.size());
            dies.dies[n].valueCount = static_cast<uint32_t>(values[n].size());
            dies.values.insert(dies.values.end(), values[n].begin(), values[n].end());
        }
        // The frame pointer is no entry in the list of values: the encoder adds it from this
        // field. Reading DW_AT_decl_line of the same DIE back as 7 shows that the added attribute
        // displaced nothing.
        dies.dies[1].fdeOffset = 0x40;
        const dwarf_output::EncodedUnit unit = dwarf_output::encodeUnit(dies, 0, 5, addressSize, 0, std::nullopt);

        auto read = readBack(unit.info, unit.abbreviations, strings.bytes(), addressSize);
        // Indexing the map with a missing name would insert an empty entry, and the failure would
        // look like a wrong form instead of a missing DIE.
        ASSERT_EQ(read.count("f"), 1u);
        const ReadAttribute& fde = read["f"][DW_AT_MIPS_fde];
        EXPECT_EQ(fde.form, DW_FORM_data4);
        EXPECT_EQ(fde.formClass, DW_FORM_CLASS_FRAMEPTR);
        EXPECT_EQ(fde.value, 0x40u);
        EXPECT_EQ(read["f"][DW_AT_decl_line].value, 7u);
        // libdwarf names a DWARF 2 location list pointer by the DWARF 5
        // class; what matters is that it is no constant.
        const struct {
            const char* die;
            Dwarf_Half attribute;
            std::vector<Dwarf_Form_Class> classes;
            // The values include both ends of the four-byte range: 0 must not be taken for "no
            // pointer", and 0xFFFFFFFF must survive without widening or a change of sign.
            uint64_t value;
        } pointers[] = {
            {"v", DW_AT_location, {DW_FORM_CLASS_LOCLISTPTR, DW_FORM_CLASS_LOCLIST}, 0x1234},
            {"w", DW_AT_location, {DW_FORM_CLASS_LOCLISTPTR, DW_FORM_CLASS_LOCLIST}, 0xFFFFFFFF},
            {"b", DW_AT_ranges, {DW_FORM_CLASS_RANGELISTPTR}, 0},
        };
        for (const auto& p : pointers) {
            ASSERT_EQ(read.count(p.die), 1u) << p.die;
            const ReadAttribute& attribute = read[p.die][p.attribute];
            EXPECT_EQ(attribute.form, DW_FORM_data4) << p.die;
            // One class out of the accepted ones is enough; a constant class is in none of the
            // lists.
            EXPECT_NE(std::find(p.classes.begin(), p.classes.end(), attribute.formClass), p.classes.end())
                << p.die << ": class " << attribute.formClass;
            EXPECT_EQ(attribute.value, p.value) << p.die;
        }
    }
}

// A reference can only name a DIE of its own unit: ref4 counts from the
// unit's header.
TEST(UnitEncoder, AReferenceOutOfTheUnitIsRefused) {
    // Two unrelated roots, added as DIEs 0 and 1, stand for two units in one collection.
    dwarf_info::Die first;
    dwarf_info::Die second;
    dwarf_output::OutputDies dies;
    dies.add(first);
    dies.add(second);
    // The value 0 names the first DIE, which exists in the collection but lies outside the unit
    // encoded below, made of DIE 1 alone. Being a valid index must not be enough.
    dies.values.push_back(pointer(DW_AT_type, DW_FORM_ref4, 0));
    dies.dies[1].valueCount = 1;
    // The message is checked as well as the type, hence the try block. FAIL is reached only if
    // nothing is thrown.
    try {
        (void)dwarf_output::encodeUnit(dies, 1, 2, 8, 0, std::nullopt);
        FAIL() << "expected an InputError";
    } catch (const common::InputError& e) {
        EXPECT_STREQ(e.what(), dwarf_output::messages::referenceNotCreated);
    }
}

}  // namespace
