// What an HTTP/2 stream sends of the pieces that wait: every byte once, in order, whatever the
// frame sizes, and a shared piece left as it lies.

#include "../pending_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zemvari::net {
namespace {

std::string take(PendingBytes& pending, std::size_t length) {
    std::string out(length, '\0');
    out.resize(pending.take(out.data(), length));
    return out;
}

TEST(PendingBytesTest, FramesCutAcrossPiecesAndPiecesComeWhileOthersWait) {
    const auto shared = std::make_shared<const std::string>("defgh");
    PendingBytes pending;
    pending.append(std::string("abc"));
    pending.append(ResponseBody(shared));
    pending.append(std::string());  // nothing to send
    EXPECT_EQ(pending.size(), 8u);

    EXPECT_EQ(take(pending, 2), "ab");
    EXPECT_EQ(take(pending, 4), "cdef");
    pending.append(std::string("ij"));
    EXPECT_EQ(pending.size(), 4u);
    EXPECT_EQ(take(pending, 10), "ghij");
    EXPECT_EQ(pending.size(), 0u);
    EXPECT_EQ(take(pending, 10), "");
    EXPECT_EQ(*shared, "defgh");
    EXPECT_EQ(shared.use_count(), 1);  // sent pieces are let go

    pending.append(std::string("k"));
    EXPECT_EQ(take(pending, 1), "k");
}

}  // namespace
}  // namespace zemvari::net
