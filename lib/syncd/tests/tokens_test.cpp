/*
 * Exercises proofs, session tokens, the idle window and the coroutines that authorize a bearer
 * header or record a new session. The first tests call the plain functions on a SessionStore in
 * memory. The BearerCheckTest cases run the coroutines to their end on a private io_context, then
 * compare the shared store with the file on disk. Times are handed in as numbers or through a
 * clock function, so no case waits for real time to pass.
 */
#include "zemvari/syncd/tokens.h"

#include "temp_folder.h"
#include "zemvari/text/base64.h"
#include "zemvari/text/hex.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <vector>

namespace zemvari::syncd {
namespace {

namespace asio = boost::asio;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Two different keys of 32 bytes: a token made with one must fail under the other.
const text::Bytes kSecret(32, 0x5A);
const text::Bytes kOtherSecret(32, 0x33);
constexpr std::uint64_t kNow = 1'700'000'000;

// Computes HMAC-SHA256 apart from the functions under test, so an error in their HMAC can't cancel
// out in a comparison. The result is 64 hex characters.
std::string mac_hex(const text::Bytes& key, std::string_view message) {
    unsigned char mac[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    return text::hex_lower(std::span<const std::uint8_t>(mac, length));
}

// A token over any signed message, with a correct MAC.
std::string signed_token(std::string_view message, const text::Bytes& key = kSecret) {
    // The message goes in as it stands, so a case can sign text that make_session_token wouldn't
    // produce, such as "client:-1".
    return text::base64_encode(std::string(message) + ":" + mac_hex(key, message));
}

// Drives one coroutine to its end on the calling thread. io.run() must come before get(): nothing
// else runs io, so get() would block forever. get() also rethrows an exception from the coroutine.
template <typename T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return result.get();
}

TEST(VerifyProofTest, AcceptsOnlyTheExactMacInHex) {
    const std::string mac = mac_hex(kSecret, "client-hash");
    std::string upper = mac;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string bad_char = mac;
    bad_char[10] = 'g';
    // Both letter cases decode to the same bytes. 63 characters is an odd length, 62 and 66 decode
    // to 31 and 33 bytes instead of 32, and 'g' is no hex digit.
    const std::vector<std::pair<std::string, bool>> cases = {
        {mac, true},
        {upper, true},
        {mac.substr(0, 63), false},
        {mac.substr(0, 62), false},
        {mac + "00", false},
        {bad_char, false},
        {mac_hex(kOtherSecret, "client-hash"), false},
        {"", false},
    };
    for (const auto& [proof, accepted] : cases) {
        EXPECT_EQ(verify_proof(kSecret, "client-hash", proof), accepted) << proof;
    }
}

TEST(SessionTokenTest, MadeTokenDecodesToClientTimeAndMac) {
    const std::string token = make_session_token(kSecret, "client", 1234);
    const auto decoded = text::base64_decode_strict(token);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()),
              "client:1234:" + mac_hex(kSecret, "client:1234"));

    SessionStore store;
    // The issue time 1234 lies far before kNow, yet the token passes: only the last use counts,
    // and a token not yet in the store has none.
    EXPECT_TRUE(authorize_token(kSecret, token, store, kNow));
    // The session is in the store by now, so this refusal comes from the MAC alone.
    EXPECT_FALSE(authorize_token(kOtherSecret, token, store, kNow));
}

TEST(SessionTokenTest, RefusesMalformedTokensEvenWithAGoodMac) {
    const std::string good = signed_token("client:5");
    std::string upper_mac = "client:5:" + mac_hex(kSecret, "client:5");
    // Index 9 is the first character of the MAC, since "client:5:" takes up 0 to 8.
    for (std::size_t i = 9; i < upper_mac.size(); ++i) {
        upper_mac[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_mac[i])));
    }
    // The third character carries four data bits and two spare ones. 'I' is 8 and 'J' is 9 in the
    // alphabet, so only a spare bit differs and the data bits still spell "ab".
    std::string spare_bits = text::base64_encode(std::string("ab"));  // "YWI="
    spare_bits[2] = 'J';                                              // "YWJ=": low bits set
    const std::vector<std::pair<std::string, bool>> cases = {
        {good, true},
        {signed_token(":5"), true},         // empty client text
        {signed_token("client:+5"), true},  // "+" is covered by the MAC
        {signed_token("client:18446744073709551615"), true},
        {text::base64_encode(upper_mac), true},
        {signed_token("client:-1"), false},
        {signed_token("client:"), false},
        {signed_token("client:+"), false},
        {signed_token("client: 5"), false},
        {signed_token("client:18446744073709551616"), false},  // overflow
        {signed_token("a:b:5"), false},                        // ":" in the client text
        {signed_token("client5"), false},                      // no ":" in the signed message
        {signed_token("cli\xff:5"), false},                    // not UTF-8
        {text::base64_encode(std::string("no colon at all")), false},
        {good + "\n", false},
        {" " + good, false},
        {good.substr(0, good.size() - 1), false},  // padding cut
        {spare_bits, false},
        {signed_token("client:5", kOtherSecret), false},
        {"", false},
    };
    for (const auto& [token, accepted] : cases) {
        // A new store for each case, so an accepted token can't add to the next count; a refused
        // one must leave the store empty.
        SessionStore store;
        EXPECT_EQ(authorize_token(kSecret, token, store, kNow), accepted) << token;
        EXPECT_EQ(store.sessions.size(), accepted ? 1u : 0u);
    }
}

TEST(SessionTokenTest, SlidingWindowOfInactivity) {
    const std::string token = make_session_token(kSecret, "client", 1);
    const std::string key = session_key(token);
    struct Case {
        std::string name;
        std::optional<SessionRecord> record;
        bool accepted;
        // The last use expected after the check: kNow when accepted, the old value when refused.
        std::optional<std::uint64_t> last_seen_after;
    };
    // Idle time equal to the limit still passes, one second more doesn't. A last use in the future
    // counts as no idle time and is pulled back to kNow.
    const std::vector<Case> cases = {
        {"no record", std::nullopt, true, kNow},
        {"record without time", SessionRecord{}, true, kNow},
        {"used just now", SessionRecord{kNow}, true, kNow},
        {"exactly at the limit", SessionRecord{kNow - kSessionIdleLimitSeconds}, true, kNow},
        {"one second past", SessionRecord{kNow - kSessionIdleLimitSeconds - 1}, false,
         kNow - kSessionIdleLimitSeconds - 1},
        {"in the future", SessionRecord{kNow + 500}, true, kNow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionStore store;
        if (c.record) store.sessions[key] = *c.record;
        EXPECT_EQ(authorize_token(kSecret, token, store, kNow), c.accepted);
        // Holds for "no record" too, because the check itself creates the missing entry.
        ASSERT_EQ(store.sessions.size(), 1u);
        EXPECT_EQ(store.sessions.at(key).last_seen, c.last_seen_after);
    }
    // A token of an earlier shared secret stays refused although its record is recent.
    SessionStore store{{{session_key(make_session_token(kOtherSecret, "c", 1)), {kNow}}}};
    // The MAC is checked first, so the record is never looked at.
    EXPECT_FALSE(authorize_token(kSecret, make_session_token(kOtherSecret, "c", 1), store, kNow));
}

// Each test gets its own folder, store and token. A test may change sessions_path or verified
// before it calls check, which reads both anew on each call.
class BearerCheckTest : public ::testing::Test {
  protected:
    // Builds a new SessionFile for each call while the store stays the same. An empty now plays a
    // clock that can't give a time.
    BearerCheck check(std::optional<std::string> header, std::optional<std::uint64_t> now = kNow) {
        return run(authorize_request(
            kSecret, std::make_shared<SessionFile>(sessions_path), store, std::move(header),
            [now] { return now; }, verified));
    }
    // Copies the store out from under the read lock. No writer may be at work, or there is nothing
    // to dereference.
    SessionStore stored() { return **store->try_read(); }

    // Must stay ahead of sessions_path, whose initializer uses it: members are initialized in the
    // order of declaration.
    TempFolder folder;
    // The "syncd" folder isn't made here, so the first save has to create it.
    std::filesystem::path sessions_path = folder / "syncd" / "sessions.json";
    SharedSessionStore store = std::make_shared<async::AsyncRwLock<SessionStore>>();
    // Issued ten seconds before kNow, which tells the issue time apart from the last use that a
    // check records.
    std::string token = make_session_token(kSecret, "client", kNow - 10);
    // Null means that each check verifies the MAC afresh.
    VerifiedTokens* verified = nullptr;
};

TEST_F(BearerCheckTest, RefusesHeadersThatAreNotExactlyBearerAndAToken) {
    // The prefix must match to the letter. A second space or a trailing one becomes part of the
    // token, where strict base64 refuses it, and 0x7F and 0x80 lie outside visible ASCII.
    const std::vector<std::optional<std::string>> refused = {
        std::nullopt,
        "",
        "Bearer ",
        "bearer " + token,
        "Bearer  " + token,
        "Bearer\t" + token,
        "Token " + token,
        "Bearer " + token + "\x7F",
        "Bearer " + token + "\x80",
        "Bearer " + token + " ",
        "Bearer " + make_session_token(kOtherSecret, "client", kNow),
    };
    for (const auto& header : refused) {
        EXPECT_EQ(check(header), BearerCheck::Unauthorized) << header.value_or("(none)");
    }
    // No refusal may add a session or create the file.
    EXPECT_TRUE(stored().sessions.empty());
    EXPECT_FALSE(std::filesystem::exists(sessions_path));

    EXPECT_EQ(check("Bearer " + token, std::nullopt), BearerCheck::Unauthorized);  // before 1970
    EXPECT_EQ(check("Bearer " + token), BearerCheck::Authorized);
}

TEST_F(BearerCheckTest, SavesOnlyWhenTheLastUseMoved) {
    ASSERT_EQ(check("Bearer " + token), BearerCheck::Authorized);
    const SessionStore first{{{session_key(token), {kNow}}}};
    EXPECT_EQ(stored(), first);
    EXPECT_EQ(load_session_store(sessions_path), first);

    // Within the same second nothing changes, so the file is left alone.
    std::filesystem::remove(sessions_path);
    ASSERT_EQ(check("Bearer " + token), BearerCheck::Authorized);
    // A save would have brought the file back, so its absence shows that none took place.
    EXPECT_FALSE(std::filesystem::exists(sessions_path));

    // One second later the record changes, and the removed file returns with the new time.
    ASSERT_EQ(check("Bearer " + token, kNow + 1), BearerCheck::Authorized);
    EXPECT_EQ(load_session_store(sessions_path),
              (SessionStore{{{session_key(token), {kNow + 1}}}}));
}

TEST_F(BearerCheckTest, RefusalPastTheWindowChangesNothing) {
    const SessionStore idle{{{session_key(token), {kNow - kSessionIdleLimitSeconds - 1}}}};
    **store->try_write() = idle;
    // Memory and disk start out equal, so a change to either would show below.
    ASSERT_TRUE(save_session_store(sessions_path, idle));
    const std::string file = read_file(sessions_path);
    EXPECT_EQ(check("Bearer " + token), BearerCheck::Unauthorized);
    EXPECT_EQ(stored(), idle);
    EXPECT_EQ(read_file(sessions_path), file);
}

TEST_F(BearerCheckTest, FailedSaveStillAuthorizesAndWarns) {
    // A regular file stands where a folder is needed, so nothing can be created beneath it and the
    // save fails whatever rights the user has.
    write_file(folder / "blocked", "");
    sessions_path = folder / "blocked" / "sessions.json";
    CaptureStderr();
    EXPECT_EQ(check("Bearer " + token), BearerCheck::Authorized);
    const std::string warnings = GetCapturedStderr();
    EXPECT_TRUE(warnings.starts_with(
        "zemvari-syncd: failed to persist session refresh; continuing: I/O error: "))
        << warnings;
    // The session stays in memory although the file couldn't be written.
    EXPECT_EQ(stored().sessions.size(), 1u);
}

TEST_F(BearerCheckTest, NewSessionIsRecordedAndSaved) {
    **store->try_write() = SessionStore{{{session_key(token), {5}}}};
    // The entry already exists with a last use of 5, so this shows an overwrite and not just an
    // insert.
    run(persist_new_session(std::make_shared<SessionFile>(sessions_path), store, token, kNow));
    const SessionStore expected{{{session_key(token), {kNow}}}};
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(load_session_store(sessions_path), expected);

    write_file(folder / "blocked", "");
    CaptureStderr();
    run(persist_new_session(std::make_shared<SessionFile>(folder / "blocked" / "sessions.json"),
                            store, "other", kNow));
    EXPECT_TRUE(GetCapturedStderr().starts_with(
        "zemvari-syncd: failed to persist new session; continuing: I/O error: "));
    // The entry for token and the one for "other", which stays although its save failed.
    EXPECT_EQ(stored().sessions.size(), 2u);
}

TEST_F(BearerCheckTest, RememberedTokensAreOnlyGoodOnesAndStillMeetTheirWindow) {
    VerifiedTokens remembered;
    verified = &remembered;
    const std::string forged = make_session_token(kOtherSecret, "client", kNow);
    EXPECT_EQ(check("Bearer " + forged), BearerCheck::Unauthorized);
    // Were a refused token remembered, the next check would skip its MAC.
    EXPECT_EQ(remembered.session_key_of(forged), std::nullopt);

    ASSERT_EQ(check("Bearer " + token), BearerCheck::Authorized);
    EXPECT_EQ(remembered.session_key_of(token), session_key(token));
    ASSERT_EQ(check("Bearer " + token, kNow + 1), BearerCheck::Authorized);
    EXPECT_EQ(load_session_store(sessions_path),
              (SessionStore{{{session_key(token), {kNow + 1}}}}));
    // The last use is kNow + 1, so the idle time is one second over the limit. Being remembered
    // spares a token the MAC check, not the window.
    EXPECT_EQ(check("Bearer " + token, kNow + 2 + kSessionIdleLimitSeconds),
              BearerCheck::Unauthorized);
    EXPECT_EQ(stored(), (SessionStore{{{session_key(token), {kNow + 1}}}}));
}

}  // namespace
}  // namespace zemvari::syncd
