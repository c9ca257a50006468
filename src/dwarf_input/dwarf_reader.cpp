#include "dwarf_input/dwarf_reader.h"

#include <stdexcept>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/unit_reader.h"

namespace dwarf_info {

DwarfReader::DwarfReader(std::string path) : inputPath(std::move(path)) {}

DwarfReader::~DwarfReader() { close(); }

void DwarfReader::open() {
    file_.reset(std::fopen(inputPath.c_str(), "rb"));
    if (!file_) throw std::logic_error(messages::cannotOpenInput);

    // libdwarf is given our own libelf handle rather than the descriptor:
    // opened on a descriptor it reads the file by itself and has no Elf
    // handle to hand to the output side.
    elf_version(EV_CURRENT);
    elf_.reset(elf_begin(fileno(file_.get()), ELF_C_READ, nullptr));
    if (!elf_) throw BadDwarf(messages::dwarfInitFailed);

    Dwarf_Debug opened = nullptr;
    Dwarf_Error error = nullptr;
    const int result = dwarf_elf_init(elf_.get(), DW_DLC_READ, nullptr, nullptr, &opened, &error);
    if (result == DW_DLV_ERROR) {
        // No instance exists to own this error object, so it is freed here.
        BadDwarf failure = BadDwarf::detached(messages::dwarfInitFailed, error);
        dwarf_dealloc(nullptr, error, DW_DLA_ERROR);
        throw failure;
    }
    if (result == DW_DLV_NO_ENTRY) throw NoDwarf(messages::noDwarf);
    debug_.reset(opened);
    debug = opened;
}

void DwarfReader::read() {
    open();
    while (std::unique_ptr<CompilationUnit> unit = readNextUnit(*this)) units.push_back(std::move(unit));
}

Elf* DwarfReader::getElf() {
    Elf* elf = nullptr;
    Dwarf_Error error = nullptr;
    if (debug == nullptr) throw BadDwarf(messages::elfAccessFailed);
    requireOk(dwarf_get_elf(debug, &elf, &error), error, messages::elfAccessFailed);
    return elf;
}

void DwarfReader::close() {
    debug_.reset();
    debug = nullptr;
    units.clear();
    elf_.reset();
    file_.reset();
    inputPath.clear();
}

}  // namespace dwarf_info
