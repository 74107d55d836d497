#pragma once
// The strict JSON reader: one pass over the whole text, straight into a described type.
//
//   #include "zemvari/json/reader.h"
//
//   struct SessionRecord {
//       std::optional<std::uint64_t> last_seen;
//   };
//   struct SessionStore {
//       std::unordered_map<std::string, SessionRecord> sessions;
//   };
//   constexpr auto json_schema(zemvari::json::SchemaOf<SessionRecord>) {
//       return zemvari::json::record<SessionRecord>(
//           "SessionRecord", zemvari::json::field<&SessionRecord::last_seen>("last_seen"));
//   }
//   constexpr auto json_schema(zemvari::json::SchemaOf<SessionStore>) {
//       return zemvari::json::record<SessionStore>(
//           "SessionStore", zemvari::json::field<&SessionStore::sessions>("sessions"));
//   }
//
//   auto store = zemvari::json::read<SessionStore>(text);
//   if (!store) {
//       // store.error().text(): e.g. "invalid value: integer `-1`, expected u64 at line 3
//       // column 22"; store.error().category tells syntax and eof faults from data faults.
//   }
//
// The text is strict JSON in UTF-8: no comments, no trailing commas, no byte-order mark;
// only whitespace may follow the value. `null` is accepted only for std::optional members.
// Unknown members are skipped whatever their depth, without recursion; their strings are held
// to the same rules as the ones read. The first fault ends the read and no partial value is
// returned. See schema.h for describing a record, and writer.h for the way back.

#include <expected>
#include <string_view>

#include "zemvari/json/read_error.h"
#include "zemvari/json/schema.h"

namespace zemvari::json {

template <class T>
std::expected<T, ReadError> read(std::string_view text) {
    Cursor cursor(text);
    T value{};
    if (!Codec<T>::read(cursor, value) || !cursor.finish()) return std::unexpected(cursor.error());
    return value;
}

}  // namespace zemvari::json
