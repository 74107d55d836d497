#pragma once
// The system's credential locker: credentials made of a resource, a user name and a password.
//
// Linux backend: the Secret Service (libsecret). Each credential is one item of the default
// collection under the schema "dev.pellack.zemvari.Credential", with the attributes "resource"
// and "user_name"; the password is the item's secret ("text/plain"). Adding a credential whose
// resource and user name are already stored replaces the stored one.
//
// Every operation blocks until the service answers. Objects of this header may be used from any
// thread, but one object from one thread at a time.
//
// Error codes (LockerError::code) are HRESULT-like:
//   0x80070490  no stored credential has that resource and user name ("Element not found.")
//   0x80070057  a resource or user name that is not UTF-8 or holds a NUL character
//   0x8000000E  the password of a retrieved credential was read before retrieve_password()
//   0x8000FFFF  a stored item lacks the "resource" or "user_name" attribute
//   0xA0000000 | facility << 16 | low 16 bits of the GError code, for errors that GLib and
//              libsecret report; the facility names the GError domain: 0x001 g-io-error-quark,
//              0x002 g-dbus-error-quark, 0x003 secret-error, 0x7FF any other domain. So no
//              session bus and no display gives 0xA0010000, a bus without a secret service
//              0xA0020002, a locked collection 0xA0030002.
// Error messages never contain a password.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::platform {

struct LockerError {
    std::string message;
    std::uint32_t code = 0;
};

// The message, one space and the code in parentheses ("Element not found. (0x80070490)");
// the code alone when there is no message.
std::string describe(const LockerError& error);

class CredentialLocker;

class Credential {
  public:
    // A credential that is not stored yet; add() stores it.
    static std::expected<Credential, LockerError> create(std::string_view resource,
                                                         std::string_view user_name,
                                                         std::string_view password);

    Credential(Credential&&) noexcept;
    Credential& operator=(Credential&&) noexcept;
    ~Credential();

    std::expected<std::string, LockerError> resource() const;
    std::expected<std::string, LockerError> user_name() const;

    // A retrieved credential carries no password until this fetches it from the locker.
    std::expected<void, LockerError> retrieve_password();
    // The password as UTF-8; bytes that are not UTF-8 read as U+FFFD.
    std::expected<std::string, LockerError> password() const;

  private:
    struct Impl;
    explicit Credential(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend class CredentialLocker;
};

class CredentialLocker {
  public:
    // Connects to the locker; fails when no secret service can be reached.
    static std::expected<CredentialLocker, LockerError> open();

    CredentialLocker(CredentialLocker&&) noexcept;
    CredentialLocker& operator=(CredentialLocker&&) noexcept;
    ~CredentialLocker();

    std::expected<Credential, LockerError> retrieve(std::string_view resource,
                                                    std::string_view user_name) const;
    // Every credential of the locker, whatever its resource, without passwords.
    std::expected<std::vector<Credential>, LockerError> retrieve_all() const;
    std::expected<void, LockerError> add(const Credential& credential) const;
    std::expected<void, LockerError> remove(const Credential& credential) const;

  private:
    struct Impl;
    explicit CredentialLocker(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemvari::platform
