// Records read by their member table, in object or array form.

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "text_scan.h"
#include "zemvari/json/schema.h"

namespace zemvari::json {

namespace {

// The final answer that no member has the name. FieldIndex::kNoField differs: from the cursor it
// means only that find_field must still look.
constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

// Member names are short: compared eight bytes at a time, without a library call.
ZEMVARI_JSON_INLINE bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    std::size_t left = a.size();
    // memcpy allows loads from unaligned addresses. A 19-byte name takes two steps here and leaves
    // three bytes for the loop below.
    for (; left >= 8; left -= 8, x += 8, y += 8) {
        std::uint64_t u;
        std::uint64_t v;
        std::memcpy(&u, x, 8);
        std::memcpy(&v, y, 8);
        if (u != v) return false;
    }
    for (; left > 0; --left)
        if (*x++ != *y++) return false;
    return true;
}

// One probe of the record's index; without one, members are tried from the one after the
// last match (they usually arrive in declared order), then all in order.
ZEMVARI_JSON_INLINE std::size_t find_field(const RecordView& view, std::string_view name,
                                           std::size_t hint) {
    const std::span<const Field> fields = view.fields;
    // A multiplier of 0 means no collision-free hash was found and every slot is empty, so a probe
    // would miss even known names.
    if (view.index != nullptr && view.index->multiplier != 0) {
        const std::uint8_t index = view.index->probe(name);
        // An unknown name can hash to an occupied slot, so a hit counts only once the names are
        // equal.
        return index != FieldIndex::kNoField && same_name(fields[index].name, name) ? index
                                                                                    : kUnknown;
    }
    if (hint < fields.size() && same_name(fields[hint].name, name)) return hint;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (same_name(fields[i].name, name)) return i;
    return kUnknown;
}

bool read_object_form(Cursor& cursor, const RecordView& view, void* record) {
    // One bit per member, set when its name is read; record() limits a record to 64 members, so
    // the bits suffice.
    std::uint64_t seen = 0;
    std::size_t hint = 0;
    bool first = true;
    std::string_view key;
    for (;;) {
        // Reset for each member, so that an index from the previous round cannot be taken for this
        // one.
        std::size_t index = FieldIndex::kNoField;
        const Cursor::Step step = view.index != nullptr
                                      ? cursor.next_member(first, *view.index, index, key)
                                      : cursor.next_member(first, key);
        if (step == Cursor::Step::end) break;
        if (step == Cursor::Step::fault) return false;
        if (index == FieldIndex::kNoField) index = find_field(view, key, hint);
        // Unknown names leave seen and hint alone, so repeating one is no duplicate.
        if (index == kUnknown) {
            if (!cursor.member_colon() || !cursor.skip_value()) return false;
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        // Tested before the colon is read, while the cursor still stands at the name, and before a
        // second value could overwrite the first.
        if (seen & bit)
            return cursor.fail_at_member_name(
                fmt::format("duplicate field `{}`", view.fields[index].name));
        seen |= bit;
        hint = index + 1;
        if (!cursor.member_colon() || !view.fields[index].read(cursor, record)) return false;
    }
    // The closing brace is still unread here, as fail_at_close expects. With three members of
    // which the first and third were read, seen is 5; bit 1 is clear, so the second is reported if
    // required. Of several missing members, the first in declared order is named.
    for (std::size_t i = 0; i < view.fields.size(); ++i) {
        const Field& field = view.fields[i];
        if (field.presence == Presence::required && !(seen & (std::uint64_t{1} << i)))
            return cursor.fail_at_close(fmt::format("missing field `{}`", field.name), '}');
    }
    return cursor.close_object();
}

bool read_array_form(Cursor& cursor, const RecordView& view, void* record) {
    const std::size_t count = view.fields.size();
    bool first = true;
    std::size_t present = 0;
    // Position alone selects the member, and the loop stops after count elements even if more
    // follow.
    for (; present < count; ++present) {
        const Cursor::Step step = cursor.next_element(first);
        if (step == Cursor::Step::end) break;
        if (step == Cursor::Step::fault) return false;
        if (!view.fields[present].read(cursor, record)) return false;
    }
    // Members from present onward got no value. With three members and one element, positions 1
    // and 2 are checked; a required one gives "invalid length 1", while defaulted ones keep their
    // values.
    for (std::size_t i = present; i < count; ++i) {
        if (view.fields[i].presence == Presence::required)
            return cursor.fail_at_close(
                fmt::format("invalid length {}, expected struct {} with {} element{}", present,
                            view.name, count, count == 1 ? "" : "s"),
                ']');
    }
    return cursor.close_array();
}

}  // namespace

// The next byte picks the form. The opening bracket is consumed here, so both readers start inside
// the container and consume only its end.
bool read_record(Cursor& cursor, const RecordView& view, void* record) {
    const int next = cursor.peek_after_whitespace();
    if (next == '{') {
        cursor.advance();
        return read_object_form(cursor, view, record);
    }
    if (next == '[') {
        cursor.advance();
        return read_array_form(cursor, view, record);
    }
    if (next == Cursor::kEnd) return cursor.fail_missing_value();
    return cursor.fail_invalid_type(fmt::format("struct {}", view.name));
}

// Writes the object form even for a record that was read from an array.
void write_record(Emitter& emitter, const RecordView& view, const void* record) {
    emitter.begin_object();
    for (const Field& field : view.fields) {
        emitter.key(field.name);
        field.write(emitter, record);
    }
    emitter.end_object();
}

}  // namespace zemvari::json
