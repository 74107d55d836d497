#pragma once
// Keeps home-folder paths and secrets out of the log: words that name a user path become
// "<path>", words that carry a secret marker become "<redacted>".

#include <string>
#include <string_view>

namespace zemvari::core {

// True when the text, with only A-Z folded to a-z, contains a user-path marker ("/users/",
// "/var/", "/private/", "c:\users\", "c:/users/", "\users\", "/home/") or the marker of the
// user's actual home folder (from $HOME, else the password database; read once).
bool contains_user_path(std::string_view text);

// The user-path marker of a home folder: the folder, folded like the tested text, with one
// trailing "/" ("/srv/ann/" for "/srv/Ann/"). Empty for a text that names no folder of its
// own: empty, relative, or "/" (which would make every path a user path).
std::string home_folder_marker(std::string_view home);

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
