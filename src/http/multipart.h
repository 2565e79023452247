// The multipart/form-data reader (RFC 7578): splits a body at its boundary into
// parts with their field name, optional file name, content type and bytes.
// Used for a request's ContentFields and Files, and so for uploads.
//
// Stateless functions; safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

struct TMultipartPart {
  std::string name;                     // the form field's name
  std::optional<std::string> filename;  // set for file parts (may be empty)
  std::string content_type;             // "" when the part has none
  std::string body;                     // bytes exactly as sent
};

// The boundary parameter of a Content-Type value (quoted or not); "" when absent.
std::string MultipartBoundary(std::string_view content_type);

// The parts of `body` delimited by `boundary`. Parts without a form-data
// Content-Disposition name are skipped. Returns nullopt when the body has no
// opening boundary line, or when the boundary is longer than the 70 characters
// a boundary may have (which also keeps each delimiter search short); a body
// cut short yields the parts complete so far. Time is linear in the body's
// length. Throws TTooManyFields (http/fields.h) when there would be more than
// `max_parts` parts.
std::optional<std::vector<TMultipartPart>> ParseMultipart(
    std::string_view body, std::string_view boundary,
    size_t max_parts = std::numeric_limits<size_t>::max());

}  // namespace quorlin
