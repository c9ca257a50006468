// The libdwarf producer as an oracle: the merged files' DIEs, abbreviations
// and line programs have always been laid out as it lays them out, so the
// writer's own encoders are checked against it.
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
