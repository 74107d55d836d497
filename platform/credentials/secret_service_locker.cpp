// The credential locker on the Secret Service, through libsecret.

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "glib_handles.h"
#include "locker_error_codes.h"
#include "zemvari/platform/credential_locker.h"
#include "zemvari/text/utf8.h"

namespace zemvari::platform {

namespace {

constexpr const char* kResourceAttribute = "resource";
constexpr const char* kUserNameAttribute = "user_name";
constexpr const char* kPasswordContentType = "text/plain";

// The schema is static because libsecret gets a pointer to it. Its name takes part in matching, so
// items of another schema with the same attributes are not found. The entry with a null name ends
// the attribute list.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "dev.pellack.zemvari.Credential",
        SECRET_SCHEMA_NONE,
        {{kResourceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {kUserNameAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Attribute values travel as D-Bus strings: UTF-8 without NUL characters.
bool is_attribute_text(std::string_view text) {
    // The size is passed along because a string_view need not end in a NUL.
    return text.find('\0') == std::string_view::npos &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

LockerError invalid_argument() {
    return {"The parameter is incorrect.", kErrorInvalidArgument};
}

LockerError not_found() {
    return {"Element not found.", kErrorNotFound};
}

// Given by password() and add() when a stored item's secret has not been loaded.
LockerError password_not_retrieved() {
    return {"A method was called at an unexpected time.", kErrorIllegalMethodCall};
}

// The table borrows the texts; keep them alive while it is used.
GHashTablePtr attribute_table(const std::string& resource, const std::string& user_name) {
    // Created without free functions, which is why the keys and values are only borrowed; the
    // casts merely satisfy the signature of the insert call.
    GHashTablePtr table{g_hash_table_new(g_str_hash, g_str_equal)};
    g_hash_table_insert(table.get(), const_cast<char*>(kResourceAttribute),
                        const_cast<char*>(resource.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>(kUserNameAttribute),
                        const_cast<char*>(user_name.c_str()));
    return table;
}

std::expected<std::string, LockerError> item_attribute(SecretItem* item, const char* name) {
    // The table is a reference of our own and the value points into it, so the text is copied into
    // a string before the table is released.
    GHashTablePtr attributes{secret_item_get_attributes(item)};
    const auto* value = attributes == nullptr
                            ? nullptr
                            : static_cast<const char*>(g_hash_table_lookup(attributes.get(), name));
    if (value == nullptr) {
        return std::unexpected(LockerError{
            fmt::format("The stored credential has no {} attribute.", name), kErrorUnexpected});
    }
    return std::string{value};
}

// Removed by another caller between the search and the loading of the item.
bool is_vanished_item(const GError* error) {
    // A null error matches none of these, so a load that fails without an error is reported as a
    // failure, not skipped.
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT);
}

// The items whose attributes match, locked ones unlocked first. The search is one call, so it
// sees one moment of the locker; an item that is removed before it is loaded is left out
// rather than failing the whole search.
std::expected<std::vector<GObjectPtr<SecretItem>>, LockerError> search_items(SecretService* service,
                                                                             GHashTable* attributes,
                                                                             std::size_t at_most) {
    GError* error = nullptr;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    // Gives object paths rather than items, split into unlocked and locked ones; the items are
    // loaded one by one below.
    if (!secret_service_search_for_dbus_paths_sync(service, credential_schema(), attributes,
                                                   nullptr, &unlocked, &locked, &error)) {
        return std::unexpected(take_locker_error(error));
    }
    // These own the two lists, while the raw pointers stay in use for the calls and the loop
    // below.
    const StrvPtr unlocked_paths{unlocked};
    const StrvPtr locked_paths{locked};
    gchar** newly_unlocked = nullptr;
    StrvPtr newly_unlocked_paths;
    // Unlocking may prompt the user, so it is left out when nothing is locked.
    if (locked != nullptr && locked[0] != nullptr) {
        secret_service_unlock_dbus_paths_sync(service, const_cast<const gchar**>(locked), nullptr,
                                              &newly_unlocked, &error);
        // Taken over before the error check, so that the list is freed on the failure path too.
        newly_unlocked_paths.reset(newly_unlocked);
        // The call returns a count of unlocked objects, so failure is told by the error instead.
        if (error != nullptr) return std::unexpected(take_locker_error(error));
    }

    std::vector<GObjectPtr<SecretItem>> items;
    for (gchar** paths : {unlocked, newly_unlocked}) {
        // The limit counts loaded items, not paths: with at_most = 1 and a first path that has
        // vanished, the second path is still tried. Locked items that were not unlocked are in
        // neither list and are left out.
        for (; paths != nullptr && *paths != nullptr && items.size() < at_most; ++paths) {
            // SECRET_ITEM_NONE loads the item without its secret, which is why a retrieved
            // credential needs retrieve_password() before password().
            GObjectPtr<SecretItem> item{secret_item_new_for_dbus_path_sync(
                service, *paths, SECRET_ITEM_NONE, nullptr, &error)};
            if (item) {
                items.push_back(std::move(item));
            } else if (is_vanished_item(error)) {
                // Besides freeing the error this resets the pointer to null, which GLib requires
                // before it is handed to the next call.
                g_clear_error(&error);
            } else {
                return std::unexpected(take_locker_error(error));
            }
        }
    }
    return items;
}

}  // namespace

// A credential is either stored (it has an item) or new (it carries its own fields).
struct Credential::Impl {
    // When this is set, the three strings below stay empty and the accessors read from the item
    // instead.
    GObjectPtr<SecretItem> item;
    std::string resource;
    std::string user_name;
    std::string password;
};

Credential::Credential(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Credential::Credential(Credential&&) noexcept = default;
Credential& Credential::operator=(Credential&&) noexcept = default;
// The moves and the destructor are defaulted here rather than in the header because unique_ptr
// needs the complete Impl to delete it. A moved-from credential has no Impl, so it may only be
// assigned to or destroyed.
Credential::~Credential() = default;

std::expected<Credential, LockerError> Credential::create(std::string_view resource,
                                                          std::string_view user_name,
                                                          std::string_view password) {
    // The password is not checked: it is stored as bytes with a length, not as an attribute, so it
    // may hold NUL characters or invalid UTF-8.
    if (!is_attribute_text(resource) || !is_attribute_text(user_name)) {
        return std::unexpected(invalid_argument());
    }
    return Credential{std::make_unique<Impl>(
        Impl{nullptr, std::string{resource}, std::string{user_name}, std::string{password}})};
}

std::expected<std::string, LockerError> Credential::resource() const {
    if (impl_->item) return item_attribute(impl_->item.get(), kResourceAttribute);
    return impl_->resource;
}

std::expected<std::string, LockerError> Credential::user_name() const {
    if (impl_->item) return item_attribute(impl_->item.get(), kUserNameAttribute);
    return impl_->user_name;
}

std::expected<void, LockerError> Credential::retrieve_password() {
    // A new credential already carries its password, so there is nothing to fetch.
    if (!impl_->item) return {};
    GError* error = nullptr;
    // The secret is kept inside the item, where password() and add() pick it up.
    if (!secret_item_load_secret_sync(impl_->item.get(), nullptr, &error)) {
        return std::unexpected(take_locker_error(error));
    }
    return {};
}

std::expected<std::string, LockerError> Credential::password() const {
    if (!impl_->item) return impl_->password;
    // Null until the secret has been loaded; otherwise a reference that this handle gives back.
    const SecretValuePtr value{secret_item_get_secret(impl_->item.get())};
    if (!value) {
        return std::unexpected(password_not_retrieved());
    }
    gsize length = 0;
    // The bytes belong to the value and are read by length, so a NUL inside the password does not
    // cut it short. Decoding turns the lone byte E9 of "caf\xE9" into EF BF BD.
    const gchar* bytes = secret_value_get(value.get(), &length);
    return text::decode_utf8_lossy({bytes, length});
}

struct CredentialLocker::Impl {
    GObjectPtr<SecretService> service;
};

CredentialLocker::CredentialLocker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CredentialLocker::CredentialLocker(CredentialLocker&&) noexcept = default;
CredentialLocker& CredentialLocker::operator=(CredentialLocker&&) noexcept = default;
CredentialLocker::~CredentialLocker() = default;

std::expected<CredentialLocker, LockerError> CredentialLocker::open() {
    // A service object of its own (not libsecret's shared one), with its session opened now,
    // so that a missing secret service fails here rather than on first use.
    GError* error = nullptr;
    GObjectPtr<SecretService> service{secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error)};
    if (!service) return std::unexpected(take_locker_error(error));
    return CredentialLocker{std::make_unique<Impl>(Impl{std::move(service)})};
}

std::expected<Credential, LockerError> CredentialLocker::retrieve(
    std::string_view resource, std::string_view user_name) const {
    if (!is_attribute_text(resource) || !is_attribute_text(user_name)) {
        return std::unexpected(invalid_argument());
    }
    // The table needs NUL-terminated texts that outlive the search, and a string_view promises
    // neither.
    const std::string resource_text{resource};
    const std::string user_name_text{user_name};
    const auto attributes = attribute_table(resource_text, user_name_text);
    auto items = search_items(impl_->service.get(), attributes.get(), 1);
    if (!items) return std::unexpected(std::move(items.error()));
    // Also reached when the matching item was removed before it could be loaded.
    if (items->empty()) return std::unexpected(not_found());
    return Credential{std::make_unique<Credential::Impl>(
        Credential::Impl{std::move(items->front()), {}, {}, {}})};
}

std::expected<std::vector<Credential>, LockerError> CredentialLocker::retrieve_all() const {
    // With no attributes to compare, the search matches on the schema alone and so finds the
    // credentials of all resources.
    const GHashTablePtr no_attributes{g_hash_table_new(g_str_hash, g_str_equal)};
    auto items = search_items(impl_->service.get(), no_attributes.get(),
                              std::numeric_limits<std::size_t>::max());
    if (!items) return std::unexpected(std::move(items.error()));
    std::vector<Credential> credentials;
    credentials.reserve(items->size());
    for (auto& item : *items) {
        credentials.push_back(Credential{
            std::make_unique<Credential::Impl>(Credential::Impl{std::move(item), {}, {}, {}})});
    }
    return credentials;
}

// Takes both kinds of credential. A new one is stored from its own fields; a retrieved one is
// stored again from its item, so retrieve_password() must have succeeded on it first.
std::expected<void, LockerError> CredentialLocker::add(const Credential& credential) const {
    auto resource = credential.resource();
    if (!resource) return std::unexpected(std::move(resource.error()));
    auto user_name = credential.user_name();
    if (!user_name) return std::unexpected(std::move(user_name.error()));

    const Credential::Impl& fields = *credential.impl_;
    // Either branch yields a reference that the handle owns. Passing the size keeps NUL characters
    // in the password; a size of -1 would make libsecret measure up to the first one.
    SecretValuePtr value{fields.item ? secret_item_get_secret(fields.item.get())
                                     : secret_value_new(fields.password.data(),
                                                        static_cast<gssize>(fields.password.size()),
                                                        kPasswordContentType)};
    if (!value) {
        return std::unexpected(password_not_retrieved());
    }

    // Borrows from the two locals above, which must therefore live until the store call returns.
    const auto attributes = attribute_table(*resource, *user_name);
    // The display name of the item, for example "test.locker.resource: alice"; searches here go by
    // the attributes, not by this text.
    const auto label = fmt::format("{}: {}", *resource, *user_name);
    GError* error = nullptr;
    if (!secret_service_store_sync(impl_->service.get(), credential_schema(), attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                   &error)) {
        return std::unexpected(take_locker_error(error));
    }
    return {};
}

std::expected<void, LockerError> CredentialLocker::remove(const Credential& credential) const {
    GError* error = nullptr;
    const Credential::Impl& fields = *credential.impl_;
    // A retrieved credential names one exact item, so that item is deleted directly. A new one has
    // no item and is looked up by its attributes below.
    if (fields.item) {
        if (!secret_item_delete_sync(fields.item.get(), nullptr, &error)) {
            return std::unexpected(take_locker_error(error));
        }
        return {};
    }
    const auto attributes = attribute_table(fields.resource, fields.user_name);
    if (!secret_service_clear_sync(impl_->service.get(), credential_schema(), attributes.get(),
                                   nullptr, &error)) {
        // The call returns false both when it fails and when nothing matched; only a failure sets
        // the error, so a null error means there was no such credential.
        if (error != nullptr) return std::unexpected(take_locker_error(error));
        return std::unexpected(not_found());
    }
    return {};
}

}  // namespace zemvari::platform
