# libdwarf (consumer and producer in one library) and elfutils libelf.
find_path(LIBDWARF_INCLUDE_DIR libdwarf.h PATH_SUFFIXES libdwarf REQUIRED)
find_library(LIBDWARF_LIBRARY NAMES dwarf REQUIRED)
find_path(LIBELF_INCLUDE_DIR gelf.h REQUIRED)
find_library(LIBELF_LIBRARY NAMES elf REQUIRED)

add_library(linemap_libdwarf INTERFACE)
target_include_directories(linemap_libdwarf SYSTEM INTERFACE ${LIBDWARF_INCLUDE_DIR} ${LIBELF_INCLUDE_DIR})
target_link_libraries(linemap_libdwarf INTERFACE ${LIBDWARF_LIBRARY} ${LIBELF_LIBRARY})
