/*
 * Reads one input file into a list of units that outlives the libdwarf instance. A read opens the
 * file, collects its units, resolves their references and then drops everything that was tied to
 * the open file. While it runs, helpers for sections and lists are made on first request from the
 * handle getElf returns. Afterwards getElf opens the file anew, so the path is kept until close.
 */
#include "dwarf_input/dwarf_reader.h"

#include <stdexcept>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/reference_resolver.h"
#include "dwarf_input/unit_reader.h"

namespace dwarf_info {

DwarfReader::DwarfReader(std::string path) : inputPath(std::move(path)) {}

DwarfReader::~DwarfReader() { close(); }

void DwarfReader::read() {
    try {
        file_ = std::make_unique<DwarfFile>(inputPath);
        file_->initDwarf();
        debug = file_->debug();
        while (std::unique_ptr<CompilationUnit> unit = readNextUnit(*this)) units.push_back(std::move(unit));
        // After every unit is read, so that an error of reading comes first;
        // a model shared by several merges is then never written again.
        for (const std::unique_ptr<CompilationUnit>& unit : units) resolveReferences(unit->allDies);
    } catch (...) {
        // Units read before the failure stay in `units`, but read_ is not set.
        endRead();
        throw;
    }
    endRead();
    read_ = true;
}

// Counts as a finished read without opening anything: getElf later opens this reader's own
// inputPath, not a handle of `pristine`.
void DwarfReader::adoptCopiesOf(const DwarfReader& pristine, std::vector<std::unique_ptr<CompilationUnit>> copies) {
    producerKind = pristine.producerKind;
    units = std::move(copies);
    read_ = true;
}

Elf* DwarfReader::getElf() {
    if (file_) return file_->elf();
    if (!read_) throw BadDwarf(messages::elfAccessFailed);
    // Opened once and kept until close; initDwarf is not called here, so this source has a libelf
    // handle but no libdwarf instance.
    if (!outputSource_) outputSource_ = std::make_unique<DwarfFile>(inputPath);
    return outputSource_->elf();
}

void DwarfReader::checkListTables() {
    if (!listTables_) listTables_ = std::make_unique<const ListTables>(getElf());
}

const LineSections& DwarfReader::lineSections() {
    if (!lineSections_) lineSections_ = std::make_unique<const LineSections>(getElf());
    return *lineSections_;
}

const InfoSection& DwarfReader::infoSection() {
    if (!infoSection_) infoSection_ = std::make_unique<const InfoSection>(getElf());
    return *infoSection_;
}

LocationInput& DwarfReader::locationInput() {
    if (!locationInput_) locationInput_ = std::make_unique<LocationInput>(getElf());
    return *locationInput_;
}

void DwarfReader::requireList(ListSection section, const Die& die, const Attribute& attribute) const {
    if (!listTables_ || die.unit == nullptr) throw BadDwarf(messages::unreadableRangeListTables);
    listTables_->requireList(section, debug, unitRoot, attribute.form, attribute.unsignedValue);
}

// The helpers were built from an Elf handle, so they go before file_, which owns that handle and
// the instance `debug` points to. Calling it again, or before any read, does nothing.
void DwarfReader::endRead() {
    infoSection_.reset();
    locationInput_.reset();
    lineSections_.reset();
    listTables_.reset();
    unitRoot = nullptr;
    debug = nullptr;
    file_.reset();
}

void DwarfReader::close() {
    endRead();
    units.clear();
    outputSource_.reset();
    read_ = false;
    inputPath.clear();
}

}  // namespace dwarf_info
