/*
 * OpenCL kernel line mapper: the C interface a kernel debugger loads.
 *
 * A host hands the library one debug-info container per compiled program.
 * For every kernel the library merges the front end's DWARF with the
 * finalizer's debug information, writes a merged ELF file, and lays out a
 * line-mapping table (source line, column, native offset, source file) that
 * the host copies out.
 *
 * A kernel's merged file describes that kernel's code: every unit's root,
 * the subprograms its finalizer file has records of (with everything inside
 * them and around them), the program-scope variables, and whatever those
 * refer to (types, declarations, abstract instances of inlined functions).
 * The program's other functions, and what only they use, are left out; the
 * line-mapping table does not depend on them. Kernels whose ELF images are
 * byte-identical share one read of the image and one copy of its bytes.
 *
 * Calling order: OclDbgCreateLineMapper; then any number of
 * OclDbgReadDebugInfoSized (or OclDbgReadDebugInfo) calls, each followed by
 * any number of OclDbgGetLineMappings and OclDbgDumpDebugData calls;
 * OclDbgReleaseLineMapper last. After any call on a handle that failed,
 * OclDbgGetLastError says why.
 *
 * Versions: the first five functions below are those of release 1.0 (on ELF
 * systems symbol version OCL_LINE_MAPPER_1.0); OclDbgReadDebugInfoSized,
 * OclDbgGetLastError and OclDbgGetVersion came with 1.1
 * (OCL_LINE_MAPPER_1.1). A host that loads the library at run time and
 * needs them checks OclDbgGetVersion() >= 0x010100, or that they resolve.
 *
 * Threads: calls on different handles may run at the same time on different
 * threads, merges included: no call waits for another handle's read. What
 * the handles share (the list of merged files, the temporary-name
 * generator, the private directory, the few settings libdwarf and libelf
 * keep for the whole process) is guarded inside the library. Calls on one
 * handle must not overlap. A host may fork while other threads read: the
 * fork waits only for the short guarded steps under way, and the child can
 * read at once (the other threads' reads are not carried into it).
 *
 * Files: every read writes each kernel's two inputs and its merged ELF file
 * into a directory of the process's own, linemap-XXXXXX in the temporary
 * directory ($TMPDIR or /tmp; on Windows GetTempPathA), made with a name
 * nobody can guess, open to the user alone (mode 0700) and checked before
 * every use. A relative temporary directory is taken from the working
 * directory at the moment a file is named, and the file keeps that absolute
 * path. Each file is created exclusively, readable and writable by its owner
 * alone, never through a link. The inputs are deleted when the kernel's
 * merge ends; the merged files when the handle lets them go (the next read
 * on it, or its release), at once when the read fails, and whatever is left
 * when the library is unloaded, by the process that made them only (a
 * forked child's exit leaves its parent's files). The directory goes at
 * unload once it is empty.
 *
 * Input: the debug-info container (all integers little-endian, packed)
 *
 *   offset  size  field
 *   0       4     magic 0x51415A55 (bytes 55 5A 41 51, "QAZU")
 *   4       20    not interpreted
 *   24      4     kernel count K
 *   28      ...   K kernel entries, back to back
 *
 *   kernel entry:
 *   0       4     name field size N (the terminating NUL included)
 *   4       4     ELF image size E
 *   8       4     finalizer debug-info size F
 *   12      N     kernel name, NUL-terminated (bytes after the NUL are skipped)
 *   12+N    E     ELF image with the front end's DWARF
 *   12+N+E  F     finalizer debug-info blob
 *
 * The container carries no total length: OclDbgReadDebugInfoSized is given
 * it and refuses a container whose counts and sizes run past it; for
 * OclDbgReadDebugInfo every count and size must stay inside the memory
 * handed over. Kernels are processed in byte-wise name
 * order; a repeated name keeps the later entry.
 *
 * Output: the line-mapping table (all integers little-endian uint32, packed;
 * every string is followed by a NUL that its size counts)
 *
 *   offset  size  field
 *   0       4     magic 0xDABBAD00 (bytes 00 AD BB DA)
 *   4       4     file count F
 *   8       4     kernel count K
 *   12      ...   F file records, then K kernel records
 *
 *   file record:   name size, directory size, name + NUL, directory + NUL
 *   kernel record: name size, record count R, name + NUL, then R records of
 *                  16 bytes each: line, column, native offset, file index
 *                  (0-based into the file records)
 *
 * The table is at least 12 bytes long. Records are not aligned.
 * ocl_line_mapper_table.h decodes it, checking every bound.
 */
#ifndef OCL_LINE_MAPPER_H
#define OCL_LINE_MAPPER_H

#include <stdint.h>

#include "ocl_line_mapper_version.h"

#if defined(_WIN32)
#  if defined(OCL_LINE_MAPPER_BUILDING)
#    define OCL_LINE_MAPPER_API __declspec(dllexport)
#  else
#    define OCL_LINE_MAPPER_API __declspec(dllimport)
#  endif
#  define OCL_LINE_MAPPER_CALL __cdecl
#else
#  define OCL_LINE_MAPPER_API __attribute__((visibility("default")))
#  define OCL_LINE_MAPPER_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes returned by every function. */
#define OCL_DBG_SUCCESS 0
/* The operation failed: a kernel could not be merged (its temporary files
 * included), the container's magic is wrong, memory ran out while reading,
 * fetching or dumping, or a dump file could not be created or written in
 * full. */
#define OCL_DBG_FAILED (-1)
/* A required pointer is null, a buffer is missing or too small, or the dump
 * path is not a directory. Nothing has been changed. */
#define OCL_DBG_INVALID_ARGUMENT (-2)
/* The handle could not be allocated, or what the C++ runtime and libelf
 * keep for the calling thread (a library loaded at run time gets that on a
 * thread's first call, and the process would otherwise end there). */
#define OCL_DBG_OUT_OF_MEMORY (-3)
/* No debug information has been read successfully into this handle. */
#define OCL_DBG_NO_DATA (-4)

typedef void* OclDbgLineMapper;

/* Creates a handle and stores it in *handleOut. */
OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL
OclDbgCreateLineMapper(OclDbgLineMapper* handleOut);

/* Replaces everything the handle holds with the kernels of the container and
 * merges them. The container is only read during the call. It must hold
 * every byte its counts and sizes name: prefer OclDbgReadDebugInfoSized. */
OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL
OclDbgReadDebugInfo(OclDbgLineMapper handle, const void* container);

/* Size query: bufferSize 0, buffer NULL, tableSize set.
 * Fetch: buffer of at least the table size; tableSize may be NULL.
 * On -2 nothing is written. */
OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL
OclDbgGetLineMappings(OclDbgLineMapper handle, uint64_t bufferSize, void* buffer,
                      uint64_t* tableSize);

/* Writes, per kernel, <name>.elf, <name>.dbg, <name>.dbgelf and
 * <name>_line_mappings.txt into an existing directory. A kernel name that is
 * absolute or contains a ".." component is refused with -1; a name with a
 * directory part needs that directory to exist below the dump directory as
 * a real directory, not a link, else -1. Whatever stands at a file's name (a
 * file, a link, a FIFO) is replaced by a new file; nothing is written through
 * a link. A file that cannot be written in full (a full disk) stops the dump
 * with -1; the files written before stay. */
OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL
OclDbgDumpDebugData(OclDbgLineMapper handle, const char* directory);

/* Destroys the handle and deletes the merged ELF files of its last read. */
OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL
OclDbgReleaseLineMapper(OclDbgLineMapper handle);

/* Since 1.1. As OclDbgReadDebugInfo, for a container of containerSize bytes:
 * one whose counts and sizes run past them is refused with -1 before any
 * byte past them is read (OclDbgGetLastError then says which part and where,
 * "... truncated at byte N: ..."). */
OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL
OclDbgReadDebugInfoSized(OclDbgLineMapper handle, const void* container, uint64_t containerSize);

/* Since 1.1. The text of the last call on this handle that failed, as plain
 * words: for a read, the kernel and the reason (e.g. "Unable to merge debug
 * info for histogram. Incorrect magic number"), or what is wrong with the
 * container and at which byte. The text is "" after a call that succeeded,
 * and before any call; OclDbgGetLastError itself leaves it as it is.
 * Size query: bufferSize 0, buffer NULL, textSize set (the size counts the
 * terminating NUL). Fetch: a buffer of at least that size, which receives the
 * NUL-terminated text; textSize may be NULL. On -2 nothing is written. */
OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL
OclDbgGetLastError(OclDbgLineMapper handle, uint64_t bufferSize, char* buffer, uint64_t* textSize);

/* Since 1.1. The version of the loaded library, major << 16 | minor << 8 |
 * patch, as OCL_LINE_MAPPER_VERSION gives the headers' (0x010100 for 1.1.0). */
OCL_LINE_MAPPER_API uint32_t OCL_LINE_MAPPER_CALL OclDbgGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* OCL_LINE_MAPPER_H */
