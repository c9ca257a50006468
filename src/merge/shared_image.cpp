/*
 * Reads the image on the first pristine call, then answers later calls from the stored model or
 * the stored exception, whatever path they pass.
 */
#include "merge/shared_image.h"

#include "dwarf_input/dwarf_reader.h"
#include "dwarf_output/output_elf.h"
#include "rewrite/kernel_code.h"

namespace merge {

SharedImage::SharedImage() : zeros_(std::make_unique<dwarf_output::ZeroBytes>()) {}

// Defaulted here because deleting the members needs their complete types, which the header only
// forward-declares.
SharedImage::~SharedImage() = default;

const dwarf_info::DwarfReader& SharedImage::pristine(const char* elfPath) {
    if (failure_) std::rethrow_exception(failure_);
    if (reader_) return *reader_;
    try {
        reader_ = std::make_unique<dwarf_info::DwarfReader>(elfPath);
        reader_->read();
        index_ = std::make_unique<const dwarf_info::ProgramIndex>(reader_->units);
    } catch (...) {
        // What a failed read left goes now, as it would with its merge.
        index_.reset();
        // Released after the index, which is built from this reader's units.
        reader_.reset();
        failure_ = std::current_exception();
        throw;
    }
    return *reader_;
}

}  // namespace merge
