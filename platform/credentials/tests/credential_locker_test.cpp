/*
 * Exercises the locker against a real secret service, covering storing, replacing, retrieving,
 * removing and the refusal of bad names. The fixture opens a locker and empties it before each
 * test, so the tests do not depend on their order. Run them on a keyring made for testing: the
 * cleanup deletes every credential stored under the locker's schema, whatever its resource.
 */
#include "zemvari/platform/credential_locker.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zemvari::platform {
namespace {

constexpr std::string_view kResource = "test.locker.resource";

class CredentialLockerTest : public testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use locker_
    // without checking it.
    void SetUp() override {
        auto opened = CredentialLocker::open();
        ASSERT_TRUE(opened) << describe(opened.error());
        locker_.emplace(std::move(*opened));
        // Start from an empty locker, whatever an earlier test in this keyring left behind.
        auto all = locker_->retrieve_all();
        ASSERT_TRUE(all) << describe(all.error());
        for (const auto& credential : *all) ASSERT_TRUE(locker_->remove(credential));
    }

    // ASSERT_TRUE leaves only this helper; the calling test is marked as failed but runs on.
    void add(std::string_view resource, std::string_view user_name, std::string_view password) {
        auto credential = Credential::create(resource, user_name, password);
        ASSERT_TRUE(credential) << describe(credential.error());
        auto added = locker_->add(*credential);
        ASSERT_TRUE(added) << describe(added.error());
    }

    // Errors come back as text in place of the password, so a failed comparison prints the reason.
    std::string stored_password(std::string_view resource, std::string_view user_name) {
        auto credential = locker_->retrieve(resource, user_name);
        if (!credential) return "<missing: " + describe(credential.error()) + ">";
        if (auto fetched = credential->retrieve_password(); !fetched)
            return describe(fetched.error());
        auto password = credential->password();
        return password ? *password : describe(password.error());
    }

    std::vector<std::string> user_names_of(std::string_view resource) {
        std::vector<std::string> names;
        auto all = locker_->retrieve_all();
        if (!all) {
            // ASSERT macros need a function that returns void, so the failure is recorded and an
            // empty list returned.
            ADD_FAILURE() << describe(all.error());
            return names;
        }
        for (const auto& credential : *all) {
            if (credential.resource().value_or("") == resource) {
                names.push_back(credential.user_name().value_or("<no user name>"));
            }
        }
        return names;
    }

    // Optional because a locker has no default constructor and comes only from open().
    std::optional<CredentialLocker> locker_;
};

TEST_F(CredentialLockerTest, RetrievedCredentialCarriesItsFieldsAndFetchesItsPassword) {
    // The two escaped bytes are one non-ASCII character in UTF-8, which must survive the round
    // trip.
    add(kResource, "alice", "s3cret \xC3\xBC");

    auto credential = locker_->retrieve(kResource, "alice");
    ASSERT_TRUE(credential) << describe(credential.error());
    EXPECT_EQ(credential->resource().value_or(""), kResource);
    EXPECT_EQ(credential->user_name().value_or(""), "alice");
    ASSERT_FALSE(credential->password()) << "no password before retrieve_password()";
    EXPECT_EQ(credential->password().error().code, 0x8000000Eu);

    ASSERT_TRUE(credential->retrieve_password());
    EXPECT_EQ(credential->password().value_or(""), "s3cret \xC3\xBC");
}

TEST_F(CredentialLockerTest, AddingTheSameResourceAndUserNameReplacesThePassword) {
    add(kResource, "bob", "first");
    add(kResource, "bob", "second");

    EXPECT_EQ(stored_password(kResource, "bob"), "second");
    // Exactly one entry shows that the second add replaced the item instead of storing another
    // beside it.
    EXPECT_EQ(user_names_of(kResource), std::vector<std::string>{"bob"});
}

TEST_F(CredentialLockerTest, MissingCredentialIsElementNotFound) {
    auto credential = locker_->retrieve(kResource, "nobody");
    ASSERT_FALSE(credential);
    EXPECT_EQ(describe(credential.error()), "Element not found. (0x80070490)");

    // Never stored, so it has no item and remove() takes the path that searches by attributes.
    auto never_stored = Credential::create(kResource, "nobody", "x");
    ASSERT_TRUE(never_stored);
    auto removed = locker_->remove(*never_stored);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, 0x80070490u);
}

TEST_F(CredentialLockerTest, RemoveDeletesOnlyThatCredential) {
    add(kResource, "carol", "c");
    add(kResource, "dave", "d");

    auto carol = locker_->retrieve(kResource, "carol");
    ASSERT_TRUE(carol);
    // Retrieved, so remove() deletes the item itself here.
    ASSERT_TRUE(locker_->remove(*carol));

    EXPECT_FALSE(locker_->retrieve(kResource, "carol"));
    EXPECT_EQ(stored_password(kResource, "dave"), "d");
}

TEST_F(CredentialLockerTest, RetrieveAllGivesEveryResourceWithoutPasswords) {
    add("first.resource", "erin", "e");
    // The same user name under another resource must be kept as a credential of its own.
    add("second.resource", "erin", "f");

    auto all = locker_->retrieve_all();
    ASSERT_TRUE(all) << describe(all.error());
    std::vector<std::string> resources;
    for (const auto& credential : *all) {
        resources.push_back(credential.resource().value_or(""));
        EXPECT_FALSE(credential.password()) << "retrieve_all() must not fetch passwords";
    }
    // The order of the search results is not fixed, so sort before comparing.
    std::ranges::sort(resources);
    EXPECT_EQ(resources, (std::vector<std::string>{"first.resource", "second.resource"}));
}

TEST_F(CredentialLockerTest, PasswordsKeepNulCharactersAndReadInvalidBytesAsReplacement) {
    using namespace std::string_literals;
    // The s suffix keeps all three bytes; a plain literal would end at the NUL.
    add(kResource, "nul", "a\0b"s);
    // E9 opens a three-byte sequence that never follows, so it reads back as U+FFFD, the bytes EF
    // BF BD.
    add(kResource, "latin1", "caf\xE9");
    add(kResource, "empty", "");

    EXPECT_EQ(stored_password(kResource, "nul"), "a\0b"s);
    EXPECT_EQ(stored_password(kResource, "latin1"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(stored_password(kResource, "empty"), "");
}

TEST_F(CredentialLockerTest, RefusesNamesThatAreNotUtf8Text) {
    using namespace std::string_literals;
    for (const std::string& user_name : {"a\0b"s, "\xFF"s}) {
        auto created = Credential::create(kResource, user_name, "x");
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().code, 0x80070057u);
        // retrieve() checks names by the same rule as create(), before it asks the service.
        auto retrieved = locker_->retrieve(kResource, user_name);
        ASSERT_FALSE(retrieved);
        EXPECT_EQ(retrieved.error().code, 0x80070057u);
    }
}

}  // namespace
}  // namespace zemvari::platform
