#pragma once
// Keeps home-folder paths and secrets out of the log: words that name a user path become
// "<path>", words that carry a secret marker become "<redacted>".

#include <string>
#include <string_view>

namespace zemvari::core {

// True when the text, with only A-Z folded to a-z, contains a user-path marker ("/users/",
// "/var/", "/private/", "c:\users\", "c:/users/", "\users\").
bool contains_user_path(std::string_view text);

// True when the text, with only A-Z folded to a-z, contains a secret marker ("authorization",
// "bearer", "cookie", "password", "secret=", "api_key", "apikey", "sk-", ...).
bool contains_secret_marker(std::string_view text);

// "<path>" for a word with a user path, else "<redacted>" for one with a secret marker, else
// the word itself.
std::string redact_log_word(std::string_view word);

// The words of the text (split at runs of Unicode white space, line breaks included), each
// redacted, joined by single spaces.
std::string sanitize_log_text(std::string_view text);

}  // namespace zemvari::core
