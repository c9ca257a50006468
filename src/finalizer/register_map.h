// Where each finalizer variable lives, by name, over which front-end ranges.
//
//   RegisterMap map(31);                          // starts with the built-in entries
//   map.append("V5", entry);
//   const auto* entries = map.lookupRegister(5, 31);   // name "V5"; null if absent
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace finalizer_debug_info {

struct VarLocation {
    uint8_t varKind = 0;      // stored as read, not interpreted
    uint8_t storageKind = 0;  // 3 selects the memory form
    uint16_t reg = 0;
    uint16_t subReg = 0;
    uint32_t memoryOffset = 0;  // low 31 bits of the stored word
    uint8_t highBitClear = 0;   // 1 when bit 31 of the stored word was 0
    uint8_t isMemory = 0;
};

class RegisterMap {
public:
    struct Entry {
        char prefix = 0;  // first character of the variable name, 0 for an empty name
        uint64_t start = 0;
        uint64_t end = 0;
        VarLocation location;
    };
    using EntryList = std::vector<Entry>;
    // Found by a name's characters too, so that a lookup by register number
    // makes no string.
    using Entries = std::map<std::string, EntryList, std::less<>>;

    explicit RegisterMap(uint32_t version);

    void append(const std::string& name, const Entry& entry);
    const EntryList* lookup(const std::string& name) const;
    const EntryList* lookupRegister(uint64_t dwarfRegister, uint32_t registerMapVersion) const;
    static std::string registerName(uint64_t dwarfRegister, uint32_t registerMapVersion);

    const Entries& entries() const { return entries_; }

private:
    // registerName's characters, written into `buffer`.
    static std::string_view formatName(uint64_t dwarfRegister, uint32_t registerMapVersion, char (&buffer)[24]);

    Entries entries_;
};

}  // namespace finalizer_debug_info
