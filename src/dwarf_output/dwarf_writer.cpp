#include "dwarf_output/dwarf_writer.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include <dwarf.h>

#include "common/errors.h"
#include "dwarf_output/call_frame_generator.h"
#include "dwarf_output/cfi_messages.h"
#include "dwarf_output/unit_encoder.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

constexpr char debugInfoName[] = ".debug_info";
constexpr char debugAbbrevName[] = ".debug_abbrev";

// What the output writes a unit's addresses in: its own size when that is
// 8 bytes, else 4.
unsigned addressSizeOf(const dwarf_info::CompilationUnit& unit) { return unit.addressSize == 8 ? 8 : 4; }

bool isDataForm(uint16_t form) {
    return form == DW_FORM_data2 || form == DW_FORM_data4 || form == DW_FORM_data8 || form == DW_FORM_data1 ||
           form == DW_FORM_udata || form == DW_FORM_sec_offset;
}

}  // namespace

DwarfWriter::DwarfWriter(UnitList& units, const finalizer_debug_info::FunctionRecordList& functions,
                         OutputElf& output)
    : units_(&units), functions_(&functions), output_(&output), sink_(output) {}

void DwarfWriter::gather() {
    // The line programs first, each unit's rows released as soon as they are
    // written, so that the rows are gone before the DIEs' room is taken.
    for (const auto& unit : *units_) {
        dwarf_info::Die& root = unit->root;
        unitRanges_.push_back(subprogramRanges(*unit));
        const dwarf_info::Attribute* stmtList = root.findAttribute(DW_AT_stmt_list);
        const bool hasLines = stmtList != nullptr && isDataForm(stmtList->form);
        lines_.addUnit(hasLines ? root.lineTable.get() : nullptr, unitRanges_.back(), addressSizeOf(*unit));
        root.lineTable.reset();
    }
    std::size_t dieCount = 0;
    std::size_t attributeCount = 0;
    for (const auto& unit : *units_) {
        dieCount += unit->allDies.size();
        for (const dwarf_info::Die* die : unit->allDies) attributeCount += die->attributes.size();
    }
    dies_.reserve(dieCount);
    // An attribute gives one value at most; what the writer adds itself
    // (sibling, line program, frame pointers) comes when a unit is laid out.
    dies_.values.reserve(attributeCount);
    for (const auto& unit : *units_) {
        const uint32_t first = dies_.add(unit->root);
        unitDies_.push_back({first, static_cast<uint32_t>(dies_.dies.size()), addressSizeOf(*unit)});
    }
    // Which subprogram has frames is taken before the values, which release
    // the DIEs; the frames are laid out later, once the model is gone.
    frames_.emplace(*functions_, *units_);
    for (const auto& unit : *units_) {
        dwarf_info::Die& root = unit->root;
        values_.gather(root, addressSizeOf(*unit));
        // Merged files hold compile units only.
        if (root.tag != DW_TAG_compile_unit) throw common::InputError(messages::cannotAddDie);
        // Its blocks are the values' now.
        blocks_.push_back(std::move(unit->bytes));
    }
}

void DwarfWriter::write() {
    sink_.fillOrAdd(".debug_frame", frameBytes_, true);
    // Without either section nothing could read the units.
    const bool writeUnits = sink_.holds(debugInfoName) && sink_.holds(debugAbbrevName);
    if (writeUnits) {
        for (std::size_t unit = 0; unit < unitBytes_.size(); ++unit)
            sink_.append(unit % 2 == 0 ? debugAbbrevName : debugInfoName, unitBytes_[unit]);
        // Only the units point into it.
        strings_.writeTo(sink_);
    }
    lines_.writeTo(sink_);
    locations_.writeTo(sink_);
    ranges_.writeTo(sink_);
    sink_.coverNativeCode(addressRanges_.codeEnd());
    addressRanges_.writeTo(sink_);
}

void DwarfWriter::layOutFrames() {
    // Frame entries carry no address size: readers take the file's.
    cfi::FrameSection frames = frames_->layOut(output_->fileAddressSize());
    frames_.reset();
    frameBytes_ = std::move(frames.bytes);
    // Every unit's subprograms; the encoder writes each offset as the
    // subprogram's DW_AT_MIPS_fde.
    for (const cfi::FdeTie& tie : frames.ties) {
        uint32_t number = 0;
        if (!dies_.find(tie.subprogram, number)) throw std::logic_error(cfi::messages::nullOutputDie);
        if (tie.fdeOffset > 0xFFFFFFFFu) throw common::InputError(messages::frameReference);
        dies_.dies[number].fdeOffset = tie.fdeOffset;
    }
}

void DwarfWriter::layOut() {
    layOutFrames();
    uint64_t infoBase = 0;
    uint64_t abbrevBase = 0;
    unitBytes_.reserve(2 * unitDies_.size());
    for (std::size_t unit = 0; unit < unitDies_.size(); ++unit) {
        const unsigned addressSize = unitDies_[unit].addressSize;
        EncodedUnit encoded = encodeUnit(dies_, unitDies_[unit].first, unitDies_[unit].end, addressSize, abbrevBase,
                                         lines_.offset(unit));
        addressRanges_.addUnit(infoBase, addressSize, joinedRanges(std::move(unitRanges_[unit])));
        infoBase += encoded.info.size();
        abbrevBase += encoded.abbreviations.size();
        unitBytes_.push_back(std::move(encoded.abbreviations));
        unitBytes_.push_back(std::move(encoded.info));
    }
    // Encoded: the values are no longer wanted.
    dies_ = OutputDies();
}

}  // namespace dwarf_output
