#pragma once
// application/x-www-form-urlencoded serialisation of the OAuth requests: letters, digits and
// "*-._" stay, a space becomes "+", every other byte "%XX" in upper-case hex.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemvari::signin {

using FormPairs = std::vector<std::pair<std::string_view, std::string_view>>;

std::string form_urlencode(std::string_view text);

// "key=value" pairs, encoded, joined by "&", in the order given.
std::string form_urlencode_pairs(const FormPairs& pairs);

}  // namespace zemvari::signin
