/*
 * A decoder for the line-mapping table that OclDbgGetLineMappings copies out
 * (layout in ocl_line_mapper.h). Header only, C99 and C++, no allocation:
 * everything it hands back points into the caller's buffer, which must stay
 * alive and unchanged while the table is used.
 *
 *   OclDbgTable table;
 *   OclDbgTableStatus status = OclDbgTableOpen(&table, buffer, size);
 *   if (status != OCL_DBG_TABLE_OK)
 *       fprintf(stderr, "%s at byte %llu\n", OclDbgTableStatusText(status),
 *               (unsigned long long)table.errorOffset);
 *
 *   OclDbgTableCursor files = OclDbgTableFiles(&table);
 *   OclDbgTableFile file;
 *   while (OclDbgTableNextFile(&files, &file)) ... file.directory, file.name
 *
 *   uint64_t* offsets = malloc(table.fileCount * sizeof *offsets);   (optional)
 *   OclDbgTableIndexFiles(&table, offsets, table.fileCount);
 *   OclDbgTableFileAt(&table, mapping.fileIndex, &file);            constant time
 *
 *   OclDbgTableCursor kernels = OclDbgTableKernels(&table);
 *   OclDbgTableKernel kernel;
 *   OclDbgTableMapping mapping;
 *   uint32_t i;
 *   while (OclDbgTableNextKernel(&kernels, &kernel))
 *       for (i = 0; OclDbgTableMappingAt(&kernel, i, &mapping); ++i) ...
 *
 * OclDbgTableOpen checks the whole table once: every record and string lies
 * inside `size`, every string ends in the NUL its size counts, and nothing
 * follows the last kernel record. After it succeeds the iteration yields
 * exactly fileCount files and kernelCount kernels. Every read checks its
 * bounds again, so iterating a table whose open failed stops at the first
 * record that does not fit instead of reading past the buffer.
 */
#ifndef OCL_LINE_MAPPER_TABLE_H
#define OCL_LINE_MAPPER_TABLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OCL_DBG_TABLE_MAGIC 0xDABBAD00u

/* Pointer conversions, spelled so that C++ hosts building with
 * -Wold-style-cast stay quiet (as they do with -Wzero-as-null-pointer-constant:
 * the decoder does not write NULL). */
#ifdef __cplusplus
#define OCL_DBG_TABLE_POINTER(type, pointer) reinterpret_cast<type>(pointer)
#else
#define OCL_DBG_TABLE_POINTER(type, pointer) ((type)(pointer))
#endif

typedef enum {
    OCL_DBG_TABLE_OK = 0,
    OCL_DBG_TABLE_NO_BUFFER,           /* the table or the buffer is NULL */
    OCL_DBG_TABLE_TRUNCATED_HEADER,    /* fewer than the 12 header bytes */
    OCL_DBG_TABLE_BAD_MAGIC,           /* the first 4 bytes are not 00 AD BB DA */
    OCL_DBG_TABLE_FILE_PAST_END,       /* the file count runs past the end */
    OCL_DBG_TABLE_FILE_NAME_PAST_END,  /* a file name or directory runs past the end */
    OCL_DBG_TABLE_KERNEL_PAST_END,     /* the kernel count runs past the end */
    OCL_DBG_TABLE_KERNEL_NAME_PAST_END,
    OCL_DBG_TABLE_MAPPINGS_PAST_END,   /* a kernel's mapping count runs past the end */
    OCL_DBG_TABLE_BAD_STRING,          /* a string of size 0, or without its NUL */
    OCL_DBG_TABLE_TRAILING_BYTES       /* bytes after the last kernel record */
} OclDbgTableStatus;

typedef struct {
    const unsigned char* data;
    uint64_t size;
    uint32_t fileCount;
    uint32_t kernelCount;
    uint64_t kernelsOffset; /* where the first kernel record starts */
    uint64_t errorOffset;   /* after a failed open: where the part that does not fit starts */
    const uint64_t* fileOffsets; /* set by OclDbgTableIndexFiles: where each file record starts */
} OclDbgTable;

/* Strings are NUL-terminated: name[nameLength] == '\0'. An empty directory
 * is "". */
typedef struct {
    const char* name;
    uint32_t nameLength;
    const char* directory;
    uint32_t directoryLength;
} OclDbgTableFile;

typedef struct {
    const char* name;
    uint32_t nameLength;
    uint32_t mappingCount;
    const unsigned char* mappings; /* mappingCount records of 16 bytes */
} OclDbgTableKernel;

typedef struct {
    uint32_t line;
    uint32_t column;
    uint32_t offset;    /* native code offset */
    uint32_t fileIndex; /* 0-based into the files; not checked against fileCount */
} OclDbgTableMapping;

/* A position in the file or the kernel records; made by OclDbgTableFiles or
 * OclDbgTableKernels. */
typedef struct {
    const OclDbgTable* table;
    uint64_t position;
    uint32_t remaining;
} OclDbgTableCursor;

static inline const char* OclDbgTableStatusText(OclDbgTableStatus status) {
    switch (status) {
        case OCL_DBG_TABLE_OK: return "no error";
        case OCL_DBG_TABLE_NO_BUFFER: return "no table given";
        case OCL_DBG_TABLE_TRUNCATED_HEADER: return "the table is shorter than its 12-byte header";
        case OCL_DBG_TABLE_BAD_MAGIC: return "the table does not start with the magic 0xDABBAD00";
        case OCL_DBG_TABLE_FILE_PAST_END: return "the file count runs past the end of the table";
        case OCL_DBG_TABLE_FILE_NAME_PAST_END: return "a file name or directory runs past the end of the table";
        case OCL_DBG_TABLE_KERNEL_PAST_END: return "the kernel count runs past the end of the table";
        case OCL_DBG_TABLE_KERNEL_NAME_PAST_END: return "a kernel name runs past the end of the table";
        case OCL_DBG_TABLE_MAPPINGS_PAST_END: return "a kernel's mapping count runs past the end of the table";
        case OCL_DBG_TABLE_BAD_STRING: return "a string has size 0 or does not end in NUL";
        case OCL_DBG_TABLE_TRAILING_BYTES: return "bytes follow the last kernel record";
    }
    return "unknown status";
}

/* The readers below stop *position at the start of the part that does not
 * fit when they fail: a record's first field, a string or a kernel's
 * mappings. What they fill in starts empty, so a record they refuse reads as
 * one without names or mappings. */

static inline int oclDbgTableFits(const OclDbgTable* table, uint64_t position, uint64_t length) {
    return position <= table->size && length <= table->size - position;
}

static inline uint32_t oclDbgTableU32(const unsigned char* p) {
    uint32_t value = p[3];
    value = value << 8 | p[2];
    value = value << 8 | p[1];
    return value << 8 | p[0];
}

static inline void oclDbgTableEmptyFile(OclDbgTableFile* file) {
    file->name = file->directory = "";
    file->nameLength = file->directoryLength = 0;
}

static inline void oclDbgTableEmptyKernel(OclDbgTableKernel* kernel) {
    kernel->name = "";
    kernel->nameLength = kernel->mappingCount = 0;
    kernel->mappings = OCL_DBG_TABLE_POINTER(const unsigned char*, ""); /* never read: no mappings */
}

static inline OclDbgTableStatus oclDbgTableReadString(const OclDbgTable* table, uint64_t* position, uint32_t size,
                                                      OclDbgTableStatus pastEnd, const char** text,
                                                      uint32_t* length) {
    if (!oclDbgTableFits(table, *position, size)) return pastEnd;
    if (size == 0 || table->data[*position + size - 1] != 0) return OCL_DBG_TABLE_BAD_STRING;
    *text = OCL_DBG_TABLE_POINTER(const char*, table->data + *position);
    *length = size - 1;
    *position += size;
    return OCL_DBG_TABLE_OK;
}

static inline OclDbgTableStatus oclDbgTableReadFile(const OclDbgTable* table, uint64_t* position,
                                                    OclDbgTableFile* file) {
    uint32_t nameSize, directorySize;
    OclDbgTableStatus status;
    oclDbgTableEmptyFile(file);
    if (!oclDbgTableFits(table, *position, 8)) return OCL_DBG_TABLE_FILE_PAST_END;
    nameSize = oclDbgTableU32(table->data + *position);
    directorySize = oclDbgTableU32(table->data + *position + 4);
    *position += 8;
    status = oclDbgTableReadString(table, position, nameSize, OCL_DBG_TABLE_FILE_NAME_PAST_END, &file->name,
                                   &file->nameLength);
    if (status != OCL_DBG_TABLE_OK) return status;
    return oclDbgTableReadString(table, position, directorySize, OCL_DBG_TABLE_FILE_NAME_PAST_END, &file->directory,
                                 &file->directoryLength);
}

static inline OclDbgTableStatus oclDbgTableReadKernel(const OclDbgTable* table, uint64_t* position,
                                                      OclDbgTableKernel* kernel) {
    uint32_t nameSize, count;
    uint64_t mappingBytes;
    OclDbgTableStatus status;
    oclDbgTableEmptyKernel(kernel);
    if (!oclDbgTableFits(table, *position, 8)) return OCL_DBG_TABLE_KERNEL_PAST_END;
    nameSize = oclDbgTableU32(table->data + *position);
    count = oclDbgTableU32(table->data + *position + 4);
    *position += 8;
    status = oclDbgTableReadString(table, position, nameSize, OCL_DBG_TABLE_KERNEL_NAME_PAST_END, &kernel->name,
                                   &kernel->nameLength);
    if (status != OCL_DBG_TABLE_OK) return status;
    mappingBytes = count;
    mappingBytes *= 16; /* in 64 bits: 16 x a 32-bit count does not fit 32 */
    if (!oclDbgTableFits(table, *position, mappingBytes)) return OCL_DBG_TABLE_MAPPINGS_PAST_END;
    kernel->mappingCount = count;
    kernel->mappings = table->data + *position;
    *position += mappingBytes;
    return OCL_DBG_TABLE_OK;
}

/* Checks the whole table in [data, data + size) and fills *table; on a
 * failure table->errorOffset says where the first part that does not fit
 * starts. */
static inline OclDbgTableStatus OclDbgTableOpen(OclDbgTable* table, const void* data, uint64_t size) {
    uint64_t position = 12;
    uint32_t i;
    OclDbgTableStatus status = OCL_DBG_TABLE_OK;
    OclDbgTableFile file;
    OclDbgTableKernel kernel;
    if (!table) return OCL_DBG_TABLE_NO_BUFFER;
    table->data = OCL_DBG_TABLE_POINTER(const unsigned char*, data);
    table->size = data ? size : 0;
    table->fileCount = 0;
    table->kernelCount = 0;
    table->kernelsOffset = table->size;
    table->errorOffset = 0;
    table->fileOffsets = 0;
    if (!data) return OCL_DBG_TABLE_NO_BUFFER;
    if (size < 12) return OCL_DBG_TABLE_TRUNCATED_HEADER;
    if (oclDbgTableU32(table->data) != OCL_DBG_TABLE_MAGIC) return OCL_DBG_TABLE_BAD_MAGIC;
    table->fileCount = oclDbgTableU32(table->data + 4);
    table->kernelCount = oclDbgTableU32(table->data + 8);
    for (i = 0; status == OCL_DBG_TABLE_OK && i < table->fileCount; ++i) {
        status = oclDbgTableReadFile(table, &position, &file);
    }
    if (status == OCL_DBG_TABLE_OK) table->kernelsOffset = position;
    for (i = 0; status == OCL_DBG_TABLE_OK && i < table->kernelCount; ++i) {
        status = oclDbgTableReadKernel(table, &position, &kernel);
    }
    if (status == OCL_DBG_TABLE_OK && position != size) status = OCL_DBG_TABLE_TRAILING_BYTES;
    if (status != OCL_DBG_TABLE_OK) table->errorOffset = position;
    return status;
}

static inline OclDbgTableCursor OclDbgTableFiles(const OclDbgTable* table) {
    OclDbgTableCursor cursor;
    cursor.table = table;
    cursor.position = 12;
    cursor.remaining = table->fileCount;
    return cursor;
}

static inline OclDbgTableCursor OclDbgTableKernels(const OclDbgTable* table) {
    OclDbgTableCursor cursor;
    cursor.table = table;
    cursor.position = table->kernelsOffset;
    cursor.remaining = table->kernelCount;
    return cursor;
}

/* 1 and the next file, or 0 (and an empty file) after the last one or at
 * one that does not fit. */
static inline int OclDbgTableNextFile(OclDbgTableCursor* cursor, OclDbgTableFile* file) {
    if (cursor->remaining == 0) {
        oclDbgTableEmptyFile(file);
        return 0;
    }
    if (oclDbgTableReadFile(cursor->table, &cursor->position, file) != OCL_DBG_TABLE_OK) {
        cursor->remaining = 0;
        return 0;
    }
    --cursor->remaining;
    return 1;
}

/* 1 and the next kernel, or 0 (and an empty kernel) after the last one or
 * at one that does not fit. */
static inline int OclDbgTableNextKernel(OclDbgTableCursor* cursor, OclDbgTableKernel* kernel) {
    if (cursor->remaining == 0) {
        oclDbgTableEmptyKernel(kernel);
        return 0;
    }
    if (oclDbgTableReadKernel(cursor->table, &cursor->position, kernel) != OCL_DBG_TABLE_OK) {
        cursor->remaining = 0;
        return 0;
    }
    --cursor->remaining;
    return 1;
}

/* 1 and the kernel's mapping `index`, or 0 when index >= mappingCount. */
static inline int OclDbgTableMappingAt(const OclDbgTableKernel* kernel, uint32_t index, OclDbgTableMapping* mapping) {
    const unsigned char* record;
    size_t at = index;
    if (index >= kernel->mappingCount) return 0;
    record = kernel->mappings + at * 16;
    mapping->line = oclDbgTableU32(record);
    mapping->column = oclDbgTableU32(record + 4);
    mapping->offset = oclDbgTableU32(record + 8);
    mapping->fileIndex = oclDbgTableU32(record + 12);
    return 1;
}

/* Builds, in `offsets` (storage of the caller's for at least fileCount
 * entries, kept alive and unchanged while the table is used), the index that
 * makes OclDbgTableFileAt answer in constant time. 1 when the index is built;
 * 0 when the storage is too small or missing or a file record does not fit
 * (the table then stays without an index). */
static inline int OclDbgTableIndexFiles(OclDbgTable* table, uint64_t* offsets, uint32_t capacity) {
    OclDbgTableCursor cursor;
    OclDbgTableFile file;
    uint32_t i;
    table->fileOffsets = 0;
    if (!offsets || capacity < table->fileCount) return 0;
    cursor = OclDbgTableFiles(table);
    for (i = 0; i < table->fileCount; ++i) {
        offsets[i] = cursor.position;
        if (!OclDbgTableNextFile(&cursor, &file)) return 0;
    }
    table->fileOffsets = offsets;
    return 1;
}

/* 1 and file `index`, or 0 (and an empty file) when there is none. Constant
 * time after OclDbgTableIndexFiles; without the index it walks the file
 * records from the first, which a host that looks up every mapping's file in
 * a large table avoids by building the index once. */
static inline int OclDbgTableFileAt(const OclDbgTable* table, uint32_t index, OclDbgTableFile* file) {
    OclDbgTableCursor cursor = OclDbgTableFiles(table);
    uint32_t i;
    oclDbgTableEmptyFile(file);
    if (index >= table->fileCount) return 0;
    if (table->fileOffsets) {
        uint64_t position = table->fileOffsets[index];
        return oclDbgTableReadFile(table, &position, file) == OCL_DBG_TABLE_OK;
    }
    for (i = 0; i <= index; ++i) {
        if (!OclDbgTableNextFile(&cursor, file)) return 0;
    }
    return 1;
}

#ifdef __cplusplus
}
#endif

#endif /* OCL_LINE_MAPPER_TABLE_H */
