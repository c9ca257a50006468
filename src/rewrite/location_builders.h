// The operations that describe a variable over one location interval, in
// the finalizer's registers or memory.
//
// Each builder reads the interval's location entry, segment entry (their
// operations in `operations`, their unit's) and register-map entries and appends the operations to `out`, which holds
// those of every description being built; when one it needs is missing (or
// an operation list it would change is empty) it appends nothing and the
// interval gets no location entry. Addresses handed to the debugger carry a
// tag in their top bytes:
//
//   bits 56..63  bits 48..55   used for
//   0x01         segment G     sampler addresses
//   0x02         segment T     offset operand of the vendor operation 0xe9
//   0x04         segment T     DW_OP_addr of a segmented location
//   0x09         0xFF          memory offsets
#pragma once

#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "rewrite/location_intervals.h"

namespace dwarf_info {

using Operations = std::vector<LocationOp>;

// The location's operations with its leading register operation naming the
// finalizer register (DW_OP_regx, or DW_OP_bregx with the offset kept), and
// a bit piece for a sub-register. Nothing when the location does not start
// with a register operation.
void buildRegisterLocation(const LocationInterval& interval, const OperationStore& operations, Operations& out);
// The spilled value at its memory offset.
void buildMemoryLocation(const LocationInterval& interval, Operations& out);
// A pointer assembled from the location's and the segment's registers.
void buildPointerLocation(const LocationInterval& interval, Operations& out);
// A clang pointer: a constant address and a constant or "T" segment.
void buildClangPointerLocation(const LocationInterval& interval, const OperationStore& operations, Operations& out);
// An opencl_sampler_t at a constant address in an "S" or constant segment.
void buildSamplerLocation(const LocationInterval& interval, const OperationStore& operations, Operations& out);
// A value at an address or register offset within a segment; throws
// BadDwarf "Trying to get offset from invalid operation" when the location
// starts with neither DW_OP_addr nor a base-register operation.
void buildSegmentedLocation(const LocationInterval& interval, const OperationStore& operations, Operations& out);

}  // namespace dwarf_info
