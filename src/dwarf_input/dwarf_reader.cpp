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
    file_ = std::make_shared<DwarfFile>(inputPath);
    file_->initDwarf();
    debug = file_->debug();
    while (std::unique_ptr<CompilationUnit> unit = readNextUnit(*this)) units.push_back(std::move(unit));
    // After every unit is read, so that an error of reading comes first;
    // a model shared by several merges is then never written again.
    for (const std::unique_ptr<CompilationUnit>& unit : units) resolveReferences(unit->allDies);
}

void DwarfReader::adoptCopiesOf(const DwarfReader& pristine, std::vector<std::unique_ptr<CompilationUnit>> copies) {
    file_ = pristine.file_;
    listTables_ = pristine.listTables_;
    lineSections_ = pristine.lineSections_;
    debug = pristine.debug;
    producerKind = pristine.producerKind;
    units = std::move(copies);
}

Elf* DwarfReader::getElf() {
    Elf* elf = nullptr;
    Dwarf_Error error = nullptr;
    if (debug == nullptr) throw BadDwarf(messages::elfAccessFailed);
    requireOk(dwarf_get_elf(debug, &elf, &error), error, messages::elfAccessFailed);
    return elf;
}

void DwarfReader::checkListTables() {
    if (!listTables_) listTables_ = std::make_shared<const ListTables>(getElf());
}

const LineSections& DwarfReader::lineSections() {
    if (!lineSections_) lineSections_ = std::make_shared<const LineSections>(getElf());
    return *lineSections_;
}

const InfoSection& DwarfReader::infoSection() {
    if (!infoSection_) infoSection_ = std::make_shared<const InfoSection>(getElf());
    return *infoSection_;
}

void DwarfReader::requireList(ListSection section, const Die& die, const Attribute& attribute) const {
    if (!listTables_ || die.unit == nullptr) throw BadDwarf(messages::unreadableRangeListTables);
    listTables_->requireList(section, debug, die.unit->root.handle, attribute.form, attribute.unsignedValue);
}

void DwarfReader::close() {
    if (file_ && file_.use_count() == 1) file_->endDwarf();
    debug = nullptr;
    units.clear();
    listTables_.reset();
    lineSections_.reset();
    infoSection_.reset();
    file_.reset();
    inputPath.clear();
}

}  // namespace dwarf_info
