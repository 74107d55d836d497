/*
 * Checks how a pairing PIN is made, replaced, stored, adopted from disk and rotated, without real
 * time, randomness or sleeping. FakeSources feeds its clock and queued numbers to the functions
 * under test, and PinFileTest adds a temporary folder with a config pointing into it. The rotation
 * tests run pin_rotation_task on a local io_context with a fake sleep that finally throws: the
 * exception ends the loop, and the future's get() rethrows it.
 */
#include "zemvari/syncd/pin.h"

#include "temp_folder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <vector>

namespace zemvari::syncd {
namespace {

namespace asio = boost::asio;
using testing::mode_of;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// A clock that stands still unless a test moves it, and draws that a test lines up.
struct FakeSources {
    std::uint64_t now = 1'700'000'000;
    bool before_epoch = false;
    // Taken from the front, one per draw. Once it is empty each further draw gives 123456, so a
    // draw a test did not plan still has a fixed result.
    std::deque<std::uint32_t> draws;

    // Both functions capture this, so later changes to now, before_epoch or draws are seen by
    // sources already handed out. The object must stay in place and outlive them.
    PinSources sources() {
        return PinSources{
            .draw =
                [this] {
                    const std::uint32_t next = draws.empty() ? 123456 : draws.front();
                    if (!draws.empty()) draws.pop_front();
                    return next;
                },
            .clock = [this]() -> std::optional<std::uint64_t> {
                if (before_epoch) return std::nullopt;
                return now;
            },
        };
    }
};

class PinFileTest : public ::testing::Test {
  protected:
    TempFolder folder;
    DaemonConfig config =
        derive_daemon_config(folder / "syncd", folder / "state.json", "zemvari-test", kDaemonPort);
    FakeSources fake;
};

// A draw is reduced to its last six decimal digits and padded with zeros: 42 gives 000042 and
// 4294967295 gives 967295. Without a clock reading the PIN is still made, with issue time 0.
TEST(GeneratePinTest, SixDigitsFromTheDrawIssuedNow) {
    FakeSources fake;
    fake.draws = {42, 4'294'967'295u};
    EXPECT_EQ(generate_pin(fake.sources()), (PinInfo{"000042", fake.now, 300}));
    EXPECT_EQ(generate_pin(fake.sources()).pin, "967295");
    fake.before_epoch = true;
    EXPECT_EQ(generate_pin(fake.sources()).issued_at, 0u);
}

TEST(RefreshPinTest, NeverReturnsTheOldPin) {
    struct Case {
        std::string old_pin;
        std::size_t colliding_draws;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"123456", 0, "654321"},  {"123456", 10, "654321"},  // the 11th draw differs
        {"123456", 11, "123457"},  // every draw collides: old number plus one
        {"999999", 11, "000000"},  // wraps
        {"000041", 11, "000042"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old_pin + " after " + std::to_string(c.colliding_draws) + " collisions");
        FakeSources fake;
        const auto old_value = static_cast<std::uint32_t>(std::stoul(c.old_pin));
        fake.draws.assign(c.colliding_draws, old_value);
        // The differing number waits behind the collisions. After 10 of them it is the 11th draw
        // and is returned; after 11 it must stay in the queue, because a 12th draw would return
        // 654321 instead of the old number plus one.
        fake.draws.push_back(654321);
        const PinInfo next = refresh_pin_value(c.old_pin, fake.sources());
        EXPECT_EQ(next.pin, c.expected);
        EXPECT_EQ(next.ttl_seconds, kPinTtlSeconds);
        EXPECT_EQ(next.issued_at, fake.now);
    }
}

// The lines are PIN, issue time and lifetime, with no line feed after the last.
TEST_F(PinFileTest, WritesThreeLinesOwnerOnly) {
    ASSERT_TRUE(write_pin_file(config, PinInfo{"012345", 1700000000, 300}));
    EXPECT_EQ(read_file(config.pin_path), "012345\n1700000000\n300");
    EXPECT_EQ(mode_of(config.pin_path), 0600u);
    EXPECT_EQ(mode_of(folder / "syncd"), 0700u);
}

TEST_F(PinFileTest, AdoptsOnlyAWellFormedValidPin) {
    const std::uint64_t now = fake.now;
    const auto at = [](std::uint64_t t) { return std::to_string(t); };
    struct Case {
        std::string name;
        std::string content;
        bool adopted;
    };
    // Age is compared with the file's own lifetime, inclusively: 300 s old with 300 s to live is
    // adopted, 301 s is not, and 1000 s is fine when the third line says 5000.
    const std::vector<Case> cases = {
        {"plain", "654321\n" + at(now - 10) + "\n300", true},
        {"CRLF line ends", "654321\r\n" + at(now - 10) + "\r\n300\r\n", true},
        {"trailing line feed", "654321\n" + at(now - 10) + "\n300\n", true},
        {"extra lines ignored", "654321\n" + at(now - 10) + "\n300\nmore\n", true},
        {"plus signs", "654321\n+" + at(now - 10) + "\n+300", true},
        {"leading zeros", "000001\n" + at(now - 10) + "\n300", true},
        {"age equals ttl", "654321\n" + at(now - 300) + "\n300", true},
        {"other ttl honoured", "654321\n" + at(now - 1000) + "\n5000", true},
        {"expired by one second", "654321\n" + at(now - 301) + "\n300", false},
        {"issued in the future", "654321\n" + at(now + 1) + "\n300", false},
        {"five digits", "65432\n" + at(now) + "\n300", false},
        {"seven digits", "6543210\n" + at(now) + "\n300", false},
        {"a letter", "65432a\n" + at(now) + "\n300", false},
        {"surrounding spaces", " 654321 \n" + at(now) + "\n300", false},
        {"space in a number", "654321\n " + at(now) + "\n300", false},
        {"negative ttl", "654321\n" + at(now) + "\n-300", false},
        {"two lines", "654321\n" + at(now), false},
        {"lone carriage return", "654321\r" + at(now) + "\r300", false},
        {"not UTF-8", "654321\n" + at(now) + "\n300\n\xff", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(folder / "syncd");
        write_file(config.pin_path, c.content);
        // Assigned anew in each round, since an adopted PIN leaves the draw unused. A PIN of
        // 000777 therefore means that the file was rejected and a new PIN made.
        fake.draws = {777};
        const auto loaded = load_or_create_pin(config, fake.sources());
        ASSERT_TRUE(loaded);
        const PinInfo pin = **(*loaded)->try_read();
        if (c.adopted) {
            EXPECT_NE(pin.pin, "000777");
            EXPECT_EQ(read_file(config.pin_path), c.content);  // not rewritten
        } else {
            EXPECT_EQ(pin, (PinInfo{"000777", now, 300}));
            EXPECT_EQ(read_file(config.pin_path), pin_file_text(pin));
        }
    }
}

// Leading zeros stay in the PIN, the plus sign and carriage returns are dropped, and the lifetime
// of 600 is not replaced by 300. No draw is queued, so a wrongly created PIN would show as 123456.
TEST_F(PinFileTest, AdoptedPinKeepsItsLinesAsWritten) {
    std::filesystem::create_directories(folder / "syncd");
    write_file(config.pin_path, "004321\r\n+" + std::to_string(fake.now - 200) + "\r\n600");
    const auto loaded = load_or_create_pin(config, fake.sources());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(**(*loaded)->try_read(), (PinInfo{"004321", fake.now - 200, 600}));
}

TEST_F(PinFileTest, MissingFileIsCreatedAndAFailedWriteIsAnError) {
    fake.draws = {5};
    const auto created = load_or_create_pin(config, fake.sources());
    ASSERT_TRUE(created);
    EXPECT_EQ(read_file(config.pin_path), "000005\n" + std::to_string(fake.now) + "\n300");

    // The PIN file's folder cannot exist: a plain file stands where it should be.
    write_file(folder / "blocked", "");
    config.pin_path = folder / "blocked" / "pair_pin.txt";
    const auto failed = load_or_create_pin(config, fake.sources());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), DaemonErrorKind::Io);
    EXPECT_TRUE(failed.error().message().starts_with("I/O error: "));
}

// The wait is the lifetime minus the age, with zero as the floor: issued at 1000 for 300 s, it is
// 100 at 1200 and 0 at 5000. The last row shows that a huge lifetime is not capped.
TEST(PinRotationWaitTest, CountsDownToExpiry) {
    struct Case {
        std::uint64_t issued_at;
        std::uint64_t ttl;
        std::optional<std::uint64_t> now;
        std::uint64_t wait;
    };
    const std::vector<Case> cases = {
        {1000, 300, 1000, 300},
        {1000, 300, 1200, 100},
        {1000, 300, 1300, 0},
        {1000, 300, 5000, 0},
        {1000, 300, 900, 300},           // clock set back: a full lifetime
        {1000, 300, std::nullopt, 300},  // before 1970
        {0, UINT64_MAX, 10, UINT64_MAX - 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pin_rotation_wait(c.issued_at, c.ttl, c.now), c.wait)
            << c.issued_at << " " << c.ttl << " " << c.now.value_or(0);
    }
}

// Ends the rotation loop from inside the fake sleep.
struct StopRotation : std::runtime_error {
    StopRotation() : std::runtime_error("stop") {}
};

TEST_F(PinFileTest, RotationReplacesTheAdoptedPinAtExpiryThenEveryTtl) {
    std::filesystem::create_directories(folder / "syncd");
    const std::uint64_t start = fake.now;
    write_file(config.pin_path, "111111\n" + std::to_string(start - 200) + "\n300");
    auto pin = load_or_create_pin(config, fake.sources());
    ASSERT_TRUE(pin);
    fake.draws = {222222, 333333, 444444};

    std::vector<std::int64_t> waits;
    std::vector<std::string> pins_seen_after_wait;
    std::vector<std::string> files_seen_after_wait;
    // Records the state on entry, so each record after the first shows what the previous rotation
    // left behind. It refers to the locals above, which must outlive io.run().
    PinSleep sleep = [&](std::chrono::seconds wait) -> asio::awaitable<void> {
        waits.push_back(wait.count());
        // Needs the read lock at once, so the task must not hold the write lock while it waits.
        pins_seen_after_wait.push_back((**(*pin)->try_read()).pin);
        files_seen_after_wait.push_back(read_file(config.pin_path).substr(0, 6));
        if (waits.size() == 4) throw StopRotation();
        // The clock jumps by the whole wait and the sleep returns at once, so the task sees the
        // PIN expire without real time passing.
        fake.now += static_cast<std::uint64_t>(wait.count());
        co_return;
    };

    asio::io_context io;
    auto done = asio::co_spawn(
        io, pin_rotation_task(clone_daemon_config(config), *pin, fake.sources(), sleep),
        asio::use_future);
    io.run();
    EXPECT_THROW(done.get(), StopRotation);

    // The adopted PIN was already 200 s old, which leaves 100 s; each new PIN then gets its whole
    // 300 s. The rotations fall at start + 100, + 400 and + 700.
    EXPECT_EQ(waits, (std::vector<std::int64_t>{100, 300, 300, 300}));
    EXPECT_EQ(pins_seen_after_wait,
              (std::vector<std::string>{"111111", "222222", "333333", "444444"}));
    EXPECT_EQ(files_seen_after_wait, pins_seen_after_wait);
    EXPECT_EQ(**(*pin)->try_read(), (PinInfo{"444444", start + 700, 300}));
}

TEST_F(PinFileTest, APinRefreshedDuringTheWaitLivesItsOwnLifetime) {
    std::filesystem::create_directories(folder / "syncd");
    const std::uint64_t start = fake.now;
    auto pin = std::make_shared<PinRecord>(PinInfo{"111111", start, 300});
    fake.draws = {222222};

    std::vector<std::int64_t> waits;
    PinSleep sleep = [&](std::chrono::seconds wait) -> asio::awaitable<void> {
        waits.push_back(wait.count());
        // The replacement happens inside the first 300 s wait. When that wait ends the new PIN is
        // 180 s old, so the task waits the remaining 120 s instead of replacing it at once.
        if (waits.size() == 1) {
            // a refresh 120 s into the first PIN's life
            **pin->try_write() = PinInfo{"555555", start + 120, 300};
        }
        if (waits.size() == 3) throw StopRotation();
        fake.now += static_cast<std::uint64_t>(wait.count());
        co_return;
    };

    asio::io_context io;
    auto done =
        asio::co_spawn(io, pin_rotation_task(config, pin, fake.sources(), sleep), asio::use_future);
    io.run();
    EXPECT_THROW(done.get(), StopRotation);

    // the refreshed PIN stays until its own expiry, then the next one lives a full lifetime
    EXPECT_EQ(waits, (std::vector<std::int64_t>{300, 120, 300}));
    EXPECT_EQ(**pin->try_read(), (PinInfo{"222222", start + 420, 300}));
    EXPECT_EQ(read_file(config.pin_path), "222222\n" + std::to_string(start + 420) + "\n300");
}

TEST_F(PinFileTest, RotationGoesOnWhenTheFileCannotBeWritten) {
    auto pin = std::make_shared<PinRecord>(PinInfo{"111111", fake.now, 300});
    write_file(folder / "blocked", "");
    config.pin_path = folder / "blocked" / "pair_pin.txt";
    fake.draws = {222222, 333333};
    int sleeps = 0;
    // The clock stands still, so the PIN's age stays 0, yet each finished wait replaces it. The
    // rotation therefore follows from the end of an undisturbed wait and not from a second look at
    // the clock.
    PinSleep sleep = [&](std::chrono::seconds) -> asio::awaitable<void> {
        if (++sleeps == 3) throw StopRotation();
        co_return;
    };
    asio::io_context io;
    auto done =
        asio::co_spawn(io, pin_rotation_task(config, pin, fake.sources(), sleep), asio::use_future);
    io.run();
    EXPECT_THROW(done.get(), StopRotation);
    // Two waits ended before the third threw, so both draws were used although neither PIN could
    // be saved.
    EXPECT_EQ((**pin->try_read()).pin, "333333");
}

}  // namespace
}  // namespace zemvari::syncd
