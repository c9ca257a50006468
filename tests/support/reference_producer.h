// The libdwarf producer as an oracle: the merged files' DIEs, abbreviations
// and line programs have always been laid out as it lays them out, so the
// writer's own encoders are checked against it. It is told to put strings in
// .debug_str as DW_FORM_strp, as the merged files hold them; it still writes
// a string shorter than an offset (under four bytes) inline. libdwarf's
// producer keeps the .debug_str bytes of every producer before it in the
// process: a unit's strings come after theirs, and its offsets count from
// there.
#pragma once

#include <libdwarf.h>

#include <vector>

namespace test_support {

class ReferenceProducer {
public:
    using Bytes = std::vector<unsigned char>;
    struct Sections {
        Bytes info;
        Bytes abbreviations;
        Bytes lines;
        Bytes strings;
    };

    explicit ReferenceProducer(unsigned addressSize);
    ~ReferenceProducer();
    ReferenceProducer(const ReferenceProducer&) = delete;
    ReferenceProducer& operator=(const ReferenceProducer&) = delete;

    Dwarf_P_Debug get() const { return producer_; }
    // The sections' bytes as the producer lays them out; empty when it
    // writes none of one.
    Sections layOut();

private:
    Dwarf_P_Debug producer_ = nullptr;
};

}  // namespace test_support
