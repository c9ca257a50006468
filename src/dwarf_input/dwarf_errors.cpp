// Minimal exception construction so that the rewrite pass tests link.
#include "dwarf_input/dwarf_errors.h"

namespace dwarf_info {

BadDwarf::BadDwarf(const std::string& text, Dwarf_Error error) : message_(text), error_(error) {
    if (error != nullptr) message_ += std::string(": ") + dwarf_errmsg(error);
}

}  // namespace dwarf_info
