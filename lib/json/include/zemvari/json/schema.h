#pragma once
// Describing a record for the strict reader and the writer: one table per record type that
// names its members, in declared order, and says which must be present.
//
// A record type is described by a function `json_schema(zemvari::json::SchemaOf<T>)` in T's
// own namespace (found by argument-dependent lookup), returning json::record<T>(...):
//
//   struct PairRequest {
//       std::string client_pubkey_hash;
//       std::string proof;
//   };
//   constexpr auto json_schema(zemvari::json::SchemaOf<PairRequest>) {
//       using zemvari::json::field;
//       return zemvari::json::record<PairRequest>(
//           "PairRequest",  // expected text "struct PairRequest"
//           field<&PairRequest::client_pubkey_hash>("client_pubkey_hash", zemvari::json::required),
//           field<&PairRequest::proof>("proof", zemvari::json::required));
//   }
//
// The member's C++ type decides its JSON form and its expected-type text:
//   std::string "a string", bool "a boolean", double "f64", std::int64_t "i64",
//   std::uint32_t "u32" (any integer type: "i8".."i64", "u8".."u64"),
//   std::optional<X> (X, or null meaning none), std::vector<X> "a sequence",
//   std::unordered_map<std::string, X> / std::map<std::string, X> "a map" (a repeated
//   name keeps the later value), and any described record "struct {name}".
// A member that is not `required` keeps its default member value when it is absent.
// Records are read from an object (members in any order, unknown names skipped, a repeated
// known name refused) or from an array of the values in declared order (a short array is
// allowed unless a required position is missing).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "zemvari/json/cursor.h"
#include "zemvari/json/emitter.h"
#include "zemvari/json/field_index.h"

namespace zemvari::json {

enum class Presence { defaulted, required };
inline constexpr Presence required = Presence::required;

// One member of a record, with its reader and writer bound to the C++ member.
struct Field {
    std::string_view name;
    Presence presence;
    bool (*read)(Cursor& cursor, void* record);
    void (*write)(Emitter& emitter, const void* record);
};

// A record's description seen without its C++ type.
struct RecordView {
    std::string_view name;
    std::span<const Field> fields;
    const FieldIndex* index = nullptr;  // none: members looked up in order
};

// Reads a record in object or array form into `record`, whose members hold their defaults.
bool read_record(Cursor& cursor, const RecordView& view, void* record);
void write_record(Emitter& emitter, const RecordView& view, const void* record);

template <class T>
struct SchemaOf {};

template <class T>
concept Described = requires {
    json_schema(SchemaOf<T>{});
};

// A Field known to belong to record type T.
template <class T>
struct FieldOf {
    Field field;
};

template <class T, std::size_t N>
struct Record {
    std::string_view name;
    std::array<Field, N> fields;
    FieldIndex index;
};

template <class T, class... Fields>
requires(std::same_as<Fields, FieldOf<T>>&&...) constexpr Record<T, sizeof...(Fields)> record(
    std::string_view name, Fields... fields) {
    static_assert(sizeof...(Fields) <= 64, "a record holds at most 64 members");
    Record<T, sizeof...(Fields)> described{name, {fields.field...}, {}};
    described.index = FieldIndex::build(described.fields);
    return described;
}

// How one C++ type is read and written; specialised below for every supported type.
template <class T>
struct Codec;

namespace detail {

template <auto Member>
struct MemberTraits;
template <class R, class M, M R::*Member>
struct MemberTraits<Member> {
    using record = R;
    using type = M;
};

template <class T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1:
            return is_signed ? "i8" : "u8";
        case 2:
            return is_signed ? "i16" : "u16";
        case 4:
            return is_signed ? "i32" : "u32";
        default:
            return is_signed ? "i64" : "u64";
    }
}

template <class T>
bool read_map(Cursor& cursor, T& map) {
    if (!cursor.open_object("a map")) return false;
    if (!map.empty()) map.clear();
    bool first = true;
    std::string_view key;
    for (;;) {
        const Cursor::Step step = cursor.next_member(first, key);
        if (step == Cursor::Step::end) return cursor.close_object();
        if (step == Cursor::Step::fault || !cursor.member_colon()) return false;
        auto [slot, inserted] = map.try_emplace(std::string(key));
        if (!inserted) slot->second = typename T::mapped_type{};
        if (!Codec<typename T::mapped_type>::read(cursor, slot->second)) return false;
    }
}

template <class T>
void write_map(Emitter& emitter, const T& map) {
    emitter.begin_object();
    for (const auto& [key, value] : map) {
        emitter.key(key);
        Codec<typename T::mapped_type>::write(emitter, value);
    }
    emitter.end_object();
}

}  // namespace detail

template <auto Member>
constexpr FieldOf<typename detail::MemberTraits<Member>::record> field(
    std::string_view name, Presence presence = Presence::defaulted) {
    using R = typename detail::MemberTraits<Member>::record;
    using M = typename detail::MemberTraits<Member>::type;
    return {Field{
        name,
        presence,
        [](Cursor& cursor, void* record) {
            return Codec<M>::read(cursor, static_cast<R*>(record)->*Member);
        },
        [](Emitter& emitter, const void* record) {
            Codec<M>::write(emitter, static_cast<const R*>(record)->*Member);
        },
    }};
}

template <>
struct Codec<std::string> {
    static bool read(Cursor& cursor, std::string& value) {
        return cursor.read_string(value, "a string");
    }
    static void write(Emitter& emitter, const std::string& value) { emitter.string(value); }
};

template <>
struct Codec<bool> {
    static bool read(Cursor& cursor, bool& value) { return cursor.read_bool(value, "a boolean"); }
    static void write(Emitter& emitter, bool value) { emitter.boolean(value); }
};

template <>
struct Codec<double> {
    static bool read(Cursor& cursor, double& value) { return cursor.read_double(value, "f64"); }
    static void write(Emitter& emitter, double value) { emitter.number(value); }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct Codec<T> {
    static bool read(Cursor& cursor, T& value) {
        if constexpr (std::is_signed_v<T>) {
            std::int64_t wide = 0;
            if (!cursor.read_signed(wide, std::numeric_limits<T>::min(),
                                    std::numeric_limits<T>::max(), detail::integer_name<T>()))
                return false;
            value = static_cast<T>(wide);
        } else {
            std::uint64_t wide = 0;
            if (!cursor.read_unsigned(wide, std::numeric_limits<T>::max(),
                                      detail::integer_name<T>()))
                return false;
            value = static_cast<T>(wide);
        }
        return true;
    }
    static void write(Emitter& emitter, T value) {
        if constexpr (std::is_signed_v<T>)
            emitter.signed_integer(value);
        else
            emitter.unsigned_integer(value);
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static bool read(Cursor& cursor, std::optional<T>& value) {
        switch (cursor.take_null()) {
            case Cursor::NullCheck::null:
                value.reset();
                return true;
            case Cursor::NullCheck::value:
                return Codec<T>::read(cursor, value.emplace());
            case Cursor::NullCheck::fault:
                break;
        }
        return false;
    }
    static void write(Emitter& emitter, const std::optional<T>& value) {
        if (value)
            Codec<T>::write(emitter, *value);
        else
            emitter.null_value();
    }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
    static bool read(Cursor& cursor, std::vector<T, A>& list) {
        if (!cursor.open_array("a sequence")) return false;
        list.clear();
        bool first = true;
        for (;;) {
            const Cursor::Step step = cursor.next_element(first);
            if (step == Cursor::Step::end) return cursor.close_array();
            if (step == Cursor::Step::fault) return false;
            if (!Codec<T>::read(cursor, list.emplace_back())) return false;
        }
    }
    static void write(Emitter& emitter, const std::vector<T, A>& list) {
        emitter.begin_array();
        for (const T& item : list) Codec<T>::write(emitter, item);
        emitter.end_array();
    }
};

template <class T, class H, class E, class A>
struct Codec<std::unordered_map<std::string, T, H, E, A>> {
    using Map = std::unordered_map<std::string, T, H, E, A>;
    static bool read(Cursor& cursor, Map& map) { return detail::read_map(cursor, map); }
    static void write(Emitter& emitter, const Map& map) { detail::write_map(emitter, map); }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
    using Map = std::map<std::string, T, C, A>;
    static bool read(Cursor& cursor, Map& map) { return detail::read_map(cursor, map); }
    static void write(Emitter& emitter, const Map& map) { detail::write_map(emitter, map); }
};

template <Described T>
struct Codec<T> {
    static constexpr auto schema = json_schema(SchemaOf<T>{});
    static constexpr RecordView view{schema.name, schema.fields, &schema.index};

    static bool read(Cursor& cursor, T& value) { return read_record(cursor, view, &value); }
    static void write(Emitter& emitter, const T& value) { write_record(emitter, view, &value); }
};

}  // namespace zemvari::json
