#pragma once
// JSON output primitives: values appended to a string, commas and (for the pretty layout)
// line breaks placed by the emitter.

#include <cstdint>
#include <string>
#include <string_view>

namespace zemvari::json {

// compact: no blanks anywhere. pretty: one member or element per line, indented by two
// spaces per level, ": " between name and value, empty containers as {} and [].
enum class Layout { compact, pretty };

class Emitter {
  public:
    explicit Emitter(std::string& out, Layout layout = Layout::compact) noexcept
        : out_(out), layout_(layout) {}

    void null_value();
    void boolean(bool value);
    void signed_integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    // Shortest round-trip form (see append_float); not finite: null.
    void number(double value);
    void string(std::string_view value);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

  private:
    void before_item();
    void close(char bracket);

    std::string& out_;
    Layout layout_;
    int depth_ = 0;
    bool has_items_ = false;  // the open container already holds an item
    bool after_key_ = false;  // a member name was written and waits for its value
};

// A finite float with the fewest significant digits that read back as the same value:
// zero as 0.0 (-0.0); a magnitude from 1e-5 up to but excluding 1e16 in plain notation with
// at least one digit after the point (100.0, 12.5, 0.00012); any other in exponent notation
// (1e+16, 1.5e-7). A float that is not finite is written as null.
void append_float(std::string& out, double value);
std::string format_float(double value);

// A JSON string: quotation mark, reverse solidus and control characters escaped (\b \f \n
// \r \t, the others as \u00xx); every other byte unchanged.
void append_quoted(std::string& out, std::string_view text);

}  // namespace zemvari::json
