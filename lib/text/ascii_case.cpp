/*
 * Folds a copy of the text byte by byte, leaving its length unchanged.
 */
#include "zemvari/text/ascii_case.h"

namespace zemvari::text {

std::string ascii_lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    return lower;
}

}  // namespace zemvari::text
