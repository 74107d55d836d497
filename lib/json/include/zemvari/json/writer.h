#pragma once
// Writing a described type (schema.h) as JSON: every member of a record, in declared order,
// an absent optional as null.
//
//   std::string body = zemvari::json::write(status);                        // compact
//   std::string file = zemvari::json::write(store, zemvari::json::Layout::pretty);

#include <string>

#include "zemvari/json/emitter.h"
#include "zemvari/json/schema.h"

namespace zemvari::json {

template <class T>
void write_to(std::string& out, const T& value, Layout layout = Layout::compact) {
    Emitter emitter(out, layout);
    Codec<T>::write(emitter, value);
}

template <class T>
std::string write(const T& value, Layout layout = Layout::compact) {
    std::string out;
    write_to(out, value, layout);
    return out;
}

}  // namespace zemvari::json
