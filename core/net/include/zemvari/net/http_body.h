#pragma once
// How the routes that take a JSON body refuse one they cannot read, before their own logic.

#include "zemvari/net/http_message.h"

#include <optional>
#include <string_view>

namespace zemvari::net {

// application/json or application/{anything}+json, any case, parameters allowed.
bool is_json_content_type(std::string_view value);

// 415 for a Content-Type that is missing or not JSON, 413 for a body above 2 MiB, 400 for a body
// that did not arrive; nothing when the bytes may be parsed.
std::optional<HttpResponse> refuse_unreadable_body(const HttpHeaders& headers,
                                                   const RequestBody& body);

// The JSON reader refused the bytes: 400 when they are not one well-formed JSON value, 422 when
// the value does not fit the route's record.
HttpResponse refuse_json_body(bool well_formed, std::string_view reader_message);

// A bare status with an empty body.
HttpResponse bare_status(unsigned status);

// 200 with a JSON body, owned or shared.
HttpResponse json_response(ResponseBody body);

}  // namespace zemvari::net
