#include "finalizer/register_map.h"

#include <cstddef>
#include <utility>

namespace finalizer_debug_info {
namespace {

// DWARF register numbers the front end gives its temporaries (T) and its
// special registers (S); every other number names a plain variable (V).
constexpr uint64_t firstTemporaryRegister = 74744;  // 0x123f8
constexpr uint64_t temporaryRegisterCount = 256;
constexpr uint64_t firstSpecialRegister = 73728;    // 0x12000
constexpr uint64_t specialRegisterCount = 16;

// Register maps of this version and later number the temporaries from T0;
// older ones from T1.
constexpr uint32_t zeroBasedTemporariesVersion = 31;

RegisterMap::Entry builtInEntry(char prefix, uint16_t reg, uint16_t subReg) {
    RegisterMap::Entry entry;
    entry.prefix = prefix;
    entry.location.varKind = 2;
    entry.location.storageKind = 2;
    entry.location.reg = reg;
    entry.location.subReg = subReg;
    return entry;
}

}  // namespace

RegisterMap::RegisterMap(uint32_t version) {
    // Locations the finalizer does not list but the front end refers to. The
    // two temporaries follow the version's numbering of T names.
    const bool zeroBased = version >= zeroBasedTemporariesVersion;
    append("V16", builtInEntry('V', 125, 4));
    append(zeroBased ? "T2" : "T3", builtInEntry('T', 0x2804, 0));
    append(zeroBased ? "T1" : "T2", builtInEntry('T', 0x2803, 0));
}

void RegisterMap::append(const std::string& name, const Entry& entry) { entries_[name].push_back(entry); }

const RegisterMap::EntryList* RegisterMap::lookup(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

const RegisterMap::EntryList* RegisterMap::lookupRegister(uint64_t dwarfRegister, uint32_t registerMapVersion) const {
    char buffer[24];
    auto it = entries_.find(formatName(dwarfRegister, registerMapVersion, buffer));
    return it == entries_.end() ? nullptr : &it->second;
}

std::string RegisterMap::registerName(uint64_t dwarfRegister, uint32_t registerMapVersion) {
    char buffer[24];
    return std::string(formatName(dwarfRegister, registerMapVersion, buffer));
}

std::string_view RegisterMap::formatName(uint64_t dwarfRegister, uint32_t registerMapVersion, char (&buffer)[24]) {
    char prefix = 'V';
    uint64_t number = dwarfRegister;
    if (dwarfRegister >= firstTemporaryRegister && dwarfRegister - firstTemporaryRegister < temporaryRegisterCount) {
        prefix = 'T';
        number = dwarfRegister - firstTemporaryRegister;
        if (registerMapVersion < zeroBasedTemporariesVersion) ++number;
    } else if (dwarfRegister >= firstSpecialRegister && dwarfRegister - firstSpecialRegister < specialRegisterCount) {
        prefix = 'S';
        number = dwarfRegister - firstSpecialRegister;
    }
    // The digits from the end of the buffer back, the prefix before them:
    // 20 digits at most, for 2^64 - 1.
    std::size_t at = sizeof buffer;
    do {
        buffer[--at] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    buffer[--at] = prefix;
    return std::string_view(buffer + at, sizeof buffer - at);
}

}  // namespace finalizer_debug_info
