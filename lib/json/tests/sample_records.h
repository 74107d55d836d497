/*
 * Holds four plain structs and, for each, a json_schema function that ties its members to JSON
 * names. The reader and writer tests pass these structs to read and write, which work from the
 * schemas. The field order in a schema is the order of writing and the position in array form, so
 * changing it changes expected texts. Members not marked required may be absent and then keep the
 * initial values given in the structs.
 */
#pragma once
// Small described records that exercise every member kind of the reader and writer.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zemvari/json/schema.h"

namespace sample {

// Has no required member, so {} reads as a valid record with count 0 and no label.
struct Inner {
    std::int64_t count = 0;
    std::optional<std::string> label;
    bool operator==(const Inner&) const = default;
};

struct Outer {
    std::string name;  // required
    double ratio = 0;
    std::optional<std::uint32_t> limit;
    bool on = false;
    std::vector<Inner> items;
    std::unordered_map<std::string, Inner> by_key;
    std::optional<Inner> extra;
    bool operator==(const Outer&) const = default;
};

struct Pair {
    std::string first;   // required
    std::string second;  // required
    bool operator==(const Pair&) const = default;
};

struct Sessions {
    std::map<std::string, std::optional<std::uint64_t>> sessions;
};

// The unnamed parameter carries no data; its type selects the overload. Since Inner is a template
// argument of that type, argument-dependent lookup also searches this namespace, so the function
// must stay beside the struct.
constexpr auto json_schema(zemvari::json::SchemaOf<Inner>) {
    using zemvari::json::field;
    return zemvari::json::record<Inner>("Inner", field<&Inner::count>("count"),
                                        field<&Inner::label>("label"));
}

constexpr auto json_schema(zemvari::json::SchemaOf<Outer>) {
    using zemvari::json::field;
    // The name given first appears in error texts, as in "expected struct Outer with 7 elements",
    // and the 7 is the number of fields listed here.
    return zemvari::json::record<Outer>(
        "Outer", field<&Outer::name>("name", zemvari::json::required),
        field<&Outer::ratio>("ratio"), field<&Outer::limit>("limit"), field<&Outer::on>("on"),
        field<&Outer::items>("items"), field<&Outer::by_key>("byKey"),
        field<&Outer::extra>("extra"));
}

constexpr auto json_schema(zemvari::json::SchemaOf<Pair>) {
    using zemvari::json::field;
    return zemvari::json::record<Pair>("Pair",
                                       field<&Pair::first>("first", zemvari::json::required),
                                       field<&Pair::second>("second", zemvari::json::required));
}

constexpr auto json_schema(zemvari::json::SchemaOf<Sessions>) {
    using zemvari::json::field;
    return zemvari::json::record<Sessions>("Sessions", field<&Sessions::sessions>("sessions"));
}

}  // namespace sample
