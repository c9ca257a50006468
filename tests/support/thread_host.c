/* A host that loads the library at run time and reads a container on a
 * thread of its own, under an address-space limit it sets first: the way
 * a debugger's worker thread meets the library, and the way its thread-local
 * blocks are allocated on first use.
 *
 *   linemap_thread_host CONTAINER LIBRARY LIMIT_BYTES
 *
 * Exit status: 0 the read succeeded, 1 it failed (-1), 2 it gave another
 * status, 3 something before the read could not be had (the limit, the
 * file, the library, a handle, the thread), which is a clean failure too. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "ocl_line_mapper.h"

static int32_t (*readDebugInfo)(OclDbgLineMapper, const void*);
static OclDbgLineMapper handle;
static unsigned char* container;
static int32_t status;

static void* readOnThread(void* unused) {
    (void)unused;
    status = readDebugInfo(handle, container);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 4) return 3;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = strtoull(argv[3], NULL, 10);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL || fseek(file, 0, SEEK_END) != 0) return 3;
    const long size = ftell(file);
    if (size <= 0 || fseek(file, 0, SEEK_SET) != 0) return 3;
    container = malloc((size_t)size);
    if (container == NULL || fread(container, 1, (size_t)size, file) != (size_t)size) return 3;
    fclose(file);

    void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) return 3;
    int32_t (*create)(OclDbgLineMapper*) = (int32_t(*)(OclDbgLineMapper*))dlsym(library, "OclDbgCreateLineMapper");
    readDebugInfo = (int32_t(*)(OclDbgLineMapper, const void*))dlsym(library, "OclDbgReadDebugInfo");
    int32_t (*release)(OclDbgLineMapper) = (int32_t(*)(OclDbgLineMapper))dlsym(library, "OclDbgReleaseLineMapper");
    if (create == NULL || readDebugInfo == NULL || release == NULL || create(&handle) != 0) return 3;

    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, 256 * 1024) != 0 ||
        pthread_create(&thread, &attributes, readOnThread, NULL) != 0)
        return 3;
    pthread_join(thread, NULL);
    release(handle);
    return status == 0 ? 0 : status == -1 ? 1 : 2;
}
