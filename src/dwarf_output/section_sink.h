// Where the DWARF writers' bytes enter the output file: the only code of the
// writer that hands bytes to libelf.
//
//   SectionSink sink(output);
//   if (sink.holds(".debug_info")) sink.append(".debug_info", unitBytes);
//   sink.fillOrAdd(".debug_loc", locBytes);        // the input's, or a new one
//   output.finish();
//
// The sink copies no bytes: each block points into the vector it was given,
// which its writer keeps alive until the file is written, and a new
// section's name into the string given (a literal).
#pragma once

#include <cstdint>
#include <vector>

#include "dwarf_output/output_elf.h"

namespace dwarf_output {

class SectionSink {
public:
    explicit SectionSink(OutputElf& output) : output_(&output) {}

    // Whether the output has a section called exactly `name` (one copied
    // from the input).
    bool holds(const char* name) const;

    // Appends `bytes` as the next block of the input's section `name`, which
    // must exist; throws common::EnvironmentError when no block can be added.
    void append(const char* name, const std::vector<unsigned char>& bytes);

    // Fills the input's section `name`, copied as a header only, or adds a
    // section of that name when the input has none. Empty bytes leave the
    // input's section empty, and add a section only when `addWhenEmpty`.
    void fillOrAdd(const char* name, const std::vector<unsigned char>& bytes, bool addWhenEmpty = false);

    // The load segment made over .text grows to reach `nativeCodeEnd`.
    void coverNativeCode(uint64_t nativeCodeEnd) { output_->coverNativeCode(nativeCodeEnd); }

private:
    // Appends a name to the section-name string table; returns its offset.
    uint64_t appendSectionName(const char* name);

    OutputElf* output_;
};

}  // namespace dwarf_output
