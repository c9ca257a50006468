// What the corpus test records of a merged file beyond its hash, so that a
// changed output is told by the section, DIE and line row that changed.
//
// One line per item, its kind first (hashes are 64-bit FNV-1a, in hex):
//   header elf|program|section <hash> <size>   the ELF header, the tables
//   section <name> <hash> <size>               every section, in order
//   die <unit> <offset> <tag> <hash>           the hash of its abbreviation
//                                              and its bytes
//   file <unit> <index> <name>                 a line program's file names
//   row <unit> <index> <address> <file> <line> <column> [flags]
//   dies <unit> <offset> <tag> +<n> <hash>     past the first 256 DIEs or
//   rows <unit> <index> +<n> <hash>            rows of a unit, blocks of 32
//   dwarf <why libdwarf cannot read the file>  instead of DIEs and rows
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// 64-bit FNV-1a.
uint64_t fnv1a(const std::vector<unsigned char>& bytes);
// The hash in hex, a space, the size.
std::string digest(const std::vector<unsigned char>& bytes);

// The detail of the merged ELF file at `path`.
std::string mergedFileDetail(const std::string& path);

// What differs between two details, a line per finding, each line starting
// with `label`: the headers and sections that differ, the first DIE, line
// program file and line row that differ.
std::string detailDifference(const std::string& label, const std::string& recorded, const std::string& now);

}  // namespace test_support
