// One front-end ELF image that several kernels of a read carry, read once
// and merged from many times: each merge copies out of the read model only
// what describes its kernel's code, rewrites that against its own finalizer
// records and writes its own output. No merge writes to the read model.
//
//   SharedImage image;
//   mergeDebugInfo(image, elfPathOfKernel1, ...);   // reads, then merges its part
//   mergeDebugInfo(image, elfPathOfKernel2, ...);   // merges its part
//
// Only worth it for an image that more than one kernel carries: the first
// merge pays the read. The kernels must carry byte-identical
// images, since the read is taken from the first merge's file.
#pragma once

#include <exception>
#include <memory>

// Kept out of this header, which the interface includes without libelf's.
namespace dwarf_info {
class DwarfReader;
class ProgramIndex;
}
namespace dwarf_output {
class ZeroBytes;
}

namespace merge {

class SharedImage {
public:
    SharedImage();
    ~SharedImage();
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    // The model as read from `elfPath` by the first call; later calls return
    // it as it was, and a read that failed throws its exception again, so
    // that every kernel of the image fails as it would alone.
    const dwarf_info::DwarfReader& pristine(const char* elfPath);
    // That model's line rows and subprograms as every kernel looks them up
    // (kernel_code.h), made with it; only after pristine has returned.
    const dwarf_info::ProgramIndex& index() const { return *index_; }
    // The zeros every merged file of the image keeps room with.
    dwarf_output::ZeroBytes& zeros() { return *zeros_; }

private:
    std::unique_ptr<dwarf_info::DwarfReader> reader_;
    std::unique_ptr<const dwarf_info::ProgramIndex> index_;
    std::unique_ptr<dwarf_output::ZeroBytes> zeros_;
    std::exception_ptr failure_;
};

}  // namespace merge
