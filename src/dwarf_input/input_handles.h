// Owners of what an open input file holds: the stream (common's), the libelf
// handle on its descriptor and the libdwarf consumer instance, plus a guard
// for the pieces libdwarf hands out one by one (attributes, lists, error
// objects). Each owner is move-only and releases its resource when destroyed.
// The libelf owner (elf_handle.h) lives in this layer, the lowest that sees
// libelf, and serves the output side too.
#pragma once

#include <memory>
#include <type_traits>

#include <libdwarf.h>
#include <libelf.h>

#include "common/file_handles.h"
#include "dwarf_input/elf_handle.h"

namespace dwarf_info {

using common::FileHandle;

// dwarf_finish's result is not examined: there is nothing left to do when
// ending the instance fails.
struct DwarfFinisher {
    void operator()(Dwarf_Debug debug) const {
        Dwarf_Error error = nullptr;
        dwarf_finish(debug, &error);
    }
};
using DwarfDebugHandle = std::unique_ptr<std::remove_pointer_t<Dwarf_Debug>, DwarfFinisher>;

// Releases one libdwarf allocation with dwarf_dealloc when it goes out of
// scope, so an exception thrown while the piece is in use does not keep it.
class DwarfAllocation {
public:
    DwarfAllocation(Dwarf_Debug debug, void* space, Dwarf_Unsigned type) : debug_(debug), space_(space), type_(type) {}
    ~DwarfAllocation() { release(); }
    // Releases now rather than at the end of the scope.
    void release() {
        if (space_ != nullptr) dwarf_dealloc(debug_, space_, type_);
        space_ = nullptr;
    }
    DwarfAllocation(DwarfAllocation&& other) noexcept
        : debug_(other.debug_), space_(other.space_), type_(other.type_) {
        other.space_ = nullptr;
    }
    DwarfAllocation(const DwarfAllocation&) = delete;
    DwarfAllocation& operator=(const DwarfAllocation&) = delete;
    DwarfAllocation& operator=(DwarfAllocation&&) = delete;

private:
    Dwarf_Debug debug_;
    void* space_;
    Dwarf_Unsigned type_;
};

// The attributes of a dwarf_attrlist result, released one by one as they
// are copied; those not reached when an exception leaves are released here.
class AttributeList {
public:
    AttributeList(Dwarf_Debug debug, Dwarf_Attribute* list, Dwarf_Signed count)
        : debug_(debug), list_(list), count_(count) {}
    ~AttributeList() {
        while (next_ < count_) releaseNext();
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    void releaseNext() { dwarf_dealloc(debug_, list_[next_++], DW_DLA_ATTR); }

private:
    Dwarf_Debug debug_;
    Dwarf_Attribute* list_;
    Dwarf_Signed count_;
    Dwarf_Signed next_ = 0;
};

// Drops the error object of a call whose failure is followed by another try.
inline void discardError(Dwarf_Debug debug, Dwarf_Error& error) {
    if (error != nullptr) dwarf_dealloc(debug, error, DW_DLA_ERROR);
    error = nullptr;
}

}  // namespace dwarf_info
