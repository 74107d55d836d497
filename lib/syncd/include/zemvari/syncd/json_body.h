#pragma once
// The daemon's JSON bodies: how the routes that take one refuse one they cannot read, before
// their own logic, and the answers that carry one or none.

#include "zemvari/net/http_message.h"

#include <optional>
#include <string_view>

namespace zemvari::syncd {

// application/json or application/{anything}+json, any case, parameters allowed.
bool is_json_content_type(std::string_view value);

// 415 for a Content-Type that is missing or not JSON, 413 for a body above 2 MiB, 400 for a body
// that did not arrive; nothing when the bytes may be parsed.
std::optional<net::HttpResponse> refuse_unreadable_body(const net::HttpHeaders& headers,
                                                        const net::RequestBody& body);

// The JSON reader refused the bytes: 400 when they are not one well-formed JSON value, 422 when
// the value does not fit the route's record.
net::HttpResponse refuse_json_body(bool well_formed, std::string_view reader_message);

// A bare status with an empty body.
net::HttpResponse bare_status(unsigned status);

// 200 with a JSON body, owned or shared.
net::HttpResponse json_response(net::ResponseBody body);

}  // namespace zemvari::syncd
