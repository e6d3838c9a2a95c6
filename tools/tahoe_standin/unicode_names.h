#pragma once

#include <optional>
#include <string>
#include <string_view>

// How the stand-in turns a URL path segment into a child name, the way a
// Tahoe-LAFS node does: percent-decoding ("+" stays a plus), strict UTF-8,
// then NFC normalisation.
namespace unicode_names {

// Decodes %XX escapes; a "%" not followed by two hex digits is kept as is.
std::string percentDecode(std::string_view s);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or
// values past U+10FFFF).
bool isValidUtf8(std::string_view s);

// The NFC form of valid UTF-8 text.
std::string toNfc(std::string_view utf8);

// A JSON string literal as Python's json.dumps writes it: ASCII only,
// \uXXXX (lower-case hex, surrogate pairs above the BMP) for the rest.
std::string pythonJsonString(std::string_view utf8);

// Text safe to place inside an HTML element.
std::string htmlEscape(std::string_view s);

} // namespace unicode_names
