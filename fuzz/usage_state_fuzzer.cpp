// Whatever the state.json reader accepts, the writer's output must read back to the same
// record; whatever it refuses, the error must name a position.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_failure.h"
#include "zemvari/core/usage_state.h"

namespace {

using zemvari::fuzz::fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto state = zemvari::core::parse_provider_store_state(bytes);
    if (!state) {
        if (state.error().find(" at line ") == std::string::npos)
            fail("no position", state.error());
        return 0;
    }
    const std::string written = zemvari::core::serialize_provider_store(*state);
    const auto again = zemvari::core::parse_provider_store_state(written);
    if (!again) fail("written snapshot refused", again.error());
    if (!(*again == *state)) fail("written snapshot reads back different", written);
    return 0;
}
