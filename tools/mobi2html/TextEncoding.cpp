/*
 * Brings book text to valid UTF-8 and escapes it for HTML. EnsureUtf8 checks the whole text first
 * and picks one of three paths: copy, Windows-1252 conversion or replacement of bad bytes.
 * Validation and replacement share Utf8SequenceLength, so they agree on what is invalid, and
 * converted characters are written by AppendCodePoint.
 */
#include "TextEncoding.h"

#include <algorithm>
#include <cstdint>

namespace {

// Code points of 0x80..0x9F in Windows-1252; 0 marks the five unassigned bytes.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Length of the valid UTF-8 sequence at pos, or 0 when it is invalid.
size_t Utf8SequenceLength(std::string_view text, size_t pos)
{
    // The caller must pass a pos inside the text, as the lead byte is read unchecked.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    char32_t cp = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are refused here and the
    // overlong test below needs no two-byte case.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (pos + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (overlong || surrogate || cp > 0x10FFFF)
        return 0;
    return length;
}

// Bytes from 0xA0 up equal their code points, so only 0x80 to 0x9F need the table. Every byte
// above ASCII grows to two or three bytes, hence the extra eighth reserved.
std::string FromCp1252(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80)
            out += c;
        else if (b < 0xA0)
            AppendCodePoint(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : 0xFFFD);
        else
            AppendCodePoint(out, b);
    }
    return out;
}

std::string ReplaceInvalid(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) {
            AppendCodePoint(out, 0xFFFD);
            // Only one byte is skipped, so a character right after a broken sequence survives: E2
            // 82 41 becomes two U+FFFD and "A".
            ++pos;
        } else {
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

} // namespace

// Does no checking: the caller must rule out surrogates and values above 0x10FFFF, as
// DecodeNumeric does. Zero appends a NUL byte.
void AppendCodePoint(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t length = Utf8SequenceLength(text, pos);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

std::string EnsureUtf8(std::string_view text, LegacyEncoding legacy)
{
    std::string out;
    if (IsValidUtf8(text))
        out = std::string(text);
    else if (legacy == LegacyEncoding::Cp1252)
        out = FromCp1252(text);
    else
        out = ReplaceInvalid(text);
    // NUL is valid UTF-8 and passes all three paths, so it is removed last. As a one-byte
    // character it can go without damaging its neighbours.
    if (out.find('\0') != std::string::npos)
        out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    return out;
}

// The apostrophe is left as it is, so the result does not fit single-quoted attributes.
std::string EscapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}
