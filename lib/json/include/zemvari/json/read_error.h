#pragma once
// The one fault that ends a strict read, with the position at which it was found.

#include <cstddef>
#include <string>

namespace zemvari::json {

// What kind of fault stopped the read: the text is not JSON (syntax), it ends too soon (eof),
// or it is well-formed JSON that does not fit the described type (data).
enum class ErrorCategory { syntax, eof, data };

struct ReadError {
    ErrorCategory category = ErrorCategory::syntax;
    std::string message;     // e.g. "missing field `kind`"
    std::size_t line = 1;    // counted from 1
    std::size_t column = 0;  // bytes of that line read, up to and including the stopping byte

    // The message followed by " at line {} column {}".
    std::string text() const;
};

}  // namespace zemvari::json
