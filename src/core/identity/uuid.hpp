#pragma once
// Random version-4 UUIDs and recognition of the usual UUID text forms.

#include <string>
#include <string_view>

namespace orvane::core {

// A new random version-4 UUID, hyphenated in lower case (36 characters).
std::string make_uuid_v4();

// Whether `text` is a UUID in one of the usual forms: 32 hexadecimal digits; hyphenated
// 8-4-4-4-12; the hyphenated form in braces; the hyphenated form after "urn:uuid:". Digits of
// either case.
bool is_uuid_text(std::string_view text);

}  // namespace orvane::core
