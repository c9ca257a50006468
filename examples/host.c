/*
 * A debugger host in plain C99: loads the line mapper at run time, hands it a
 * debug-info container, decodes the line-mapping table it gets back with
 * ocl_line_mapper_table.h, prints it, dumps the debug data into a directory
 * and releases everything.
 *
 *   example_host CONTAINER DUMP_DIR [LIBRARY]
 *
 * LIBRARY defaults to OCL_LINE_MAPPER_LIBRARY when the build defines it (a
 * full path), else to the library's file name for the loader to find.
 * Exit status: 0 success, 1 a call failed, 2 usage error.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ocl_line_mapper.h"
#include "ocl_line_mapper_table.h"

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE Library;
#define openLibrary(path) LoadLibraryA(path)
#define closeLibrary(library) FreeLibrary(library)
/* GetProcAddress returns a function pointer, so its bits are copied into a void*. That way
   bindFunction gets the same type here as from dlsym, and a failed lookup still arrives as NULL. */
static void* findSymbol(Library library, const char* name) {
    FARPROC symbol = GetProcAddress(library, name);
    void* address;
    memcpy(&address, &symbol, sizeof address);
    return address;
}
#define DEFAULT_LIBRARY "ocl_line_mapper.dll"
#else
#include <dlfcn.h>
typedef void* Library;
/* RTLD_NOW resolves every symbol the library needs at load time, so a missing dependency fails
   here and not in the middle of a later call. RTLD_LOCAL keeps its symbols from satisfying those
   of libraries loaded afterwards. */
#define openLibrary(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#define closeLibrary(library) dlclose(library)
#define findSymbol(library, name) dlsym(library, name)
#define DEFAULT_LIBRARY "libocl_line_mapper.so.1"
#endif

#ifndef OCL_LINE_MAPPER_LIBRARY
#define OCL_LINE_MAPPER_LIBRARY DEFAULT_LIBRARY
#endif

typedef int32_t(OCL_LINE_MAPPER_CALL* CreateFunction)(OclDbgLineMapper*);
typedef int32_t(OCL_LINE_MAPPER_CALL* GetFunction)(OclDbgLineMapper, uint64_t, void*, uint64_t*);
typedef int32_t(OCL_LINE_MAPPER_CALL* DumpFunction)(OclDbgLineMapper, const char*);
typedef int32_t(OCL_LINE_MAPPER_CALL* ReleaseFunction)(OclDbgLineMapper);
typedef int32_t(OCL_LINE_MAPPER_CALL* ReadSizedFunction)(OclDbgLineMapper, const void*, uint64_t);
typedef int32_t(OCL_LINE_MAPPER_CALL* LastErrorFunction)(OclDbgLineMapper, uint64_t, char*, uint64_t*);
typedef uint32_t(OCL_LINE_MAPPER_CALL* VersionFunction)(void);

typedef struct {
    CreateFunction create;
    GetFunction getLineMappings;
    DumpFunction dump;
    ReleaseFunction release;
    /* Since 1.1. */
    ReadSizedFunction readSized;
    LastErrorFunction lastError;
    VersionFunction version;
} LineMapperApi;

static const char* statusName(int32_t status) {
    switch (status) {
        case OCL_DBG_SUCCESS: return "success";
        case OCL_DBG_FAILED: return "failed";
        case OCL_DBG_INVALID_ARGUMENT: return "invalid argument";
        case OCL_DBG_OUT_OF_MEMORY: return "out of memory";
        case OCL_DBG_NO_DATA: return "no data";
        default: return "unknown status";
    }
}

/* Function pointers do not convert from void* in ISO C; copy the bits. */
static int bindFunction(Library library, const char* name, void* function, size_t size) {
    void* address = findSymbol(library, name);
    if (address == NULL) {
        fprintf(stderr, "host: the library has no %s\n", name);
        return 0;
    }
    /* size is that of the destination pointer. The copy relies on function and data pointers
       having the same size and representation, which holds on the platforms that offer dlsym or
       GetProcAddress. */
    memcpy(function, &address, size);
    return 1;
}

static int loadApi(Library library, LineMapperApi* api) {
    return bindFunction(library, "OclDbgCreateLineMapper", &api->create, sizeof api->create) &&
           bindFunction(library, "OclDbgGetLineMappings", &api->getLineMappings, sizeof api->getLineMappings) &&
           bindFunction(library, "OclDbgDumpDebugData", &api->dump, sizeof api->dump) &&
           bindFunction(library, "OclDbgReleaseLineMapper", &api->release, sizeof api->release) &&
           bindFunction(library, "OclDbgReadDebugInfoSized", &api->readSized, sizeof api->readSized) &&
           bindFunction(library, "OclDbgGetLastError", &api->lastError, sizeof api->lastError) &&
           bindFunction(library, "OclDbgGetVersion", &api->version, sizeof api->version);
}

/* Prints a failed call's status and the library's reason for it. */
static void reportFailure(const LineMapperApi* api, OclDbgLineMapper handle, const char* call, int32_t status) {
    uint64_t size = 0;
    char* text = NULL;
    if (api->lastError(handle, 0, NULL, &size) == OCL_DBG_SUCCESS && (text = malloc((size_t)size)) != NULL &&
        api->lastError(handle, size, text, NULL) == OCL_DBG_SUCCESS && text[0] != '\0') {
        fprintf(stderr, "host: %s: %d (%s): %s\n", call, status, statusName(status), text);
    } else {
        fprintf(stderr, "host: %s: %d (%s)\n", call, status, statusName(status));
    }
    free(text);
}

/* Returns a malloc'd buffer that the caller frees, or NULL on failure. Test the pointer and not
   *size: a short read still sets the size, and a failed open or seek leaves it untouched. */
static unsigned char* readFile(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* data = NULL;
    long length;
    if (file == NULL) return NULL;
    /* The length is the position at the end of the file, after which the position must go back to
       the start for fread. If a step fails, data stays NULL and the file is still closed below. */
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        /* One spare byte, so that an empty file still gets a buffer. */
        data = malloc((size_t)length + 1);
        if (data != NULL && fread(data, 1, (size_t)length, file) != (size_t)length) {
            free(data);
            data = NULL;
        }
        *size = (size_t)length;
    }
    fclose(file);
    return data;
}

/* Decodes and prints the table; 0, after saying why, when it is malformed. */
static int printTable(const unsigned char* data, uint64_t size) {
    OclDbgTable table;
    OclDbgTableCursor files, kernels;
    OclDbgTableFile file;
    OclDbgTableKernel kernel;
    OclDbgTableMapping mapping;
    uint64_t* fileOffsets;
    uint32_t i;
    OclDbgTableStatus status = OclDbgTableOpen(&table, data, size);
    if (status != OCL_DBG_TABLE_OK) {
        fprintf(stderr, "host: the line-mapping table is malformed: %s (byte %llu)\n", OclDbgTableStatusText(status),
                (unsigned long long)table.errorOffset);
        return 0;
    }
    printf("line-mapping table: %llu bytes, %u files, %u kernels\n", (unsigned long long)size, table.fileCount,
           table.kernelCount);
    files = OclDbgTableFiles(&table);
    for (i = 0; OclDbgTableNextFile(&files, &file); ++i) {
        printf("  file %u: %s%s%s\n", i, file.directory, file.directory[0] ? "/" : "", file.name);
    }
    /* Every mapping names its file by index: the index of the file records
     * makes each lookup constant time (without it each one walks them). */
    fileOffsets = malloc((table.fileCount + 1) * sizeof *fileOffsets);
    OclDbgTableIndexFiles(&table, fileOffsets, fileOffsets != NULL ? table.fileCount : 0);
    kernels = OclDbgTableKernels(&table);
    while (OclDbgTableNextKernel(&kernels, &kernel)) {
        printf("kernel %s: %u mappings\n", kernel.name, kernel.mappingCount);
        for (i = 0; OclDbgTableMappingAt(&kernel, i, &mapping); ++i) {
            printf("  %s:%u:%u -> 0x%x\n", OclDbgTableFileAt(&table, mapping.fileIndex, &file) ? file.name : "?",
                   mapping.line, mapping.column, mapping.offset);
        }
    }
    free(fileOffsets);
    return 1;
}

/* The whole protocol on one handle; the exit status of the program. */
static int run(const LineMapperApi* api, const unsigned char* container, size_t containerSize,
               const char* dumpDirectory) {
    OclDbgLineMapper handle = NULL;
    unsigned char* table = NULL;
    uint64_t tableSize = 0;
    int32_t status;
    int result = 1;

    status = api->create(&handle);
    if (status != OCL_DBG_SUCCESS) {
        fprintf(stderr, "host: OclDbgCreateLineMapper: %d (%s)\n", status, statusName(status));
        return 1;
    }
    /* The sized read: a container cut short is refused, never read past. */
    status = api->readSized(handle, container, containerSize);
    if (status != OCL_DBG_SUCCESS) {
        reportFailure(api, handle, "OclDbgReadDebugInfoSized", status);
        goto release;
    }
    /* Size query first, then the fetch into a buffer of that size. */
    status = api->getLineMappings(handle, 0, NULL, &tableSize);
    if (status != OCL_DBG_SUCCESS) {
        reportFailure(api, handle, "OclDbgGetLineMappings (size)", status);
        goto release;
    }
    table = malloc((size_t)tableSize);
    if (table == NULL) {
        fprintf(stderr, "host: no memory for a table of %llu bytes\n", (unsigned long long)tableSize);
        goto release;
    }
    status = api->getLineMappings(handle, tableSize, table, NULL);
    if (status != OCL_DBG_SUCCESS) {
        reportFailure(api, handle, "OclDbgGetLineMappings", status);
        goto release;
    }
    if (!printTable(table, tableSize)) goto release;
    status = api->dump(handle, dumpDirectory);
    if (status != OCL_DBG_SUCCESS) {
        reportFailure(api, handle, "OclDbgDumpDebugData", status);
        goto release;
    }
    printf("debug data dumped into %s\n", dumpDirectory);
    result = 0;

release:
    free(table);
    status = api->release(handle);
    if (status != OCL_DBG_SUCCESS) {
        fprintf(stderr, "host: OclDbgReleaseLineMapper: %d (%s)\n", status, statusName(status));
        result = 1;
    }
    return result;
}

int main(int argc, char** argv) {
    const char* libraryPath = argc > 3 ? argv[3] : OCL_LINE_MAPPER_LIBRARY;
    unsigned char* container;
    size_t containerSize = 0;
    LineMapperApi api;
    Library library;
    int result;

    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s CONTAINER DUMP_DIR [LIBRARY]\n", argv[0]);
        return 2;
    }
    container = readFile(argv[1], &containerSize);
    if (container == NULL) {
        fprintf(stderr, "host: cannot read %s\n", argv[1]);
        return 1;
    }
    library = openLibrary(libraryPath);
    if (library == NULL) {
        fprintf(stderr, "host: cannot load %s\n", libraryPath);
        free(container);
        return 1;
    }
    if (loadApi(library, &api)) {
        uint32_t version = api.version();
        printf("loaded %s (version %u.%u.%u)\n", libraryPath, version >> 16, version >> 8 & 0xff, version & 0xff);
        result = run(&api, container, containerSize, argv[2]);
    } else {
        result = 1;
    }
    free(container);
    /* Unloading deletes the merged ELF files the library kept. */
    closeLibrary(library);
    return result;
}
