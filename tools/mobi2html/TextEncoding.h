#pragma once

#include <string>
#include <string_view>

enum class LegacyEncoding { None, Cp1252 };

// Returns the text as valid UTF-8 without NUL bytes, which would cut the
// text short for any reader that takes it as a C string. Valid UTF-8 passes
// unchanged but for its NULs; otherwise the whole text is read as
// Windows-1252 when the book declares it, and any remaining invalid byte
// becomes U+FFFD.
std::string EnsureUtf8(std::string_view text, LegacyEncoding legacy);

bool IsValidUtf8(std::string_view text);

void AppendCodePoint(std::string &out, char32_t cp);

// For text content and double-quoted attribute values.
std::string EscapeHtml(std::string_view text);
