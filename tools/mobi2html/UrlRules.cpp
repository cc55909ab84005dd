#include "UrlRules.h"

#include "TextEncoding.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace {

struct NamedReference {
    std::string_view name;
    char value;
};

// Only the references that can spell a scheme or a separator matter here.
constexpr NamedReference kNamedReferences[] = {
    {"amp", '&'}, {"colon", ':'}, {"sol", '/'}, {"quot", '"'}, {"apos", '\''},
    {"lt", '<'}, {"gt", '>'}, {"Tab", '\t'}, {"NewLine", '\n'}, {"period", '.'}};

void AppendUtf8(std::string &out, unsigned long cp)
{
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    AppendCodePoint(out, static_cast<char32_t>(cp));
}

// Decodes the reference starting at value[pos] == '&'; returns the number of
// bytes consumed, or 0 when it is not a reference.
size_t DecodeOne(std::string_view value, size_t pos, std::string &out)
{
    size_t end = pos + 1;
    if (end < value.size() && value[end] == '#') {
        ++end;
        const bool hex = end < value.size() && (value[end] == 'x' || value[end] == 'X');
        if (hex)
            ++end;
        const size_t digitsStart = end;
        while (end < value.size() && end - digitsStart < 8
               && (hex ? std::isxdigit(static_cast<unsigned char>(value[end]))
                       : std::isdigit(static_cast<unsigned char>(value[end]))))
            ++end;
        if (end == digitsStart)
            return 0;
        const std::string digits(value.substr(digitsStart, end - digitsStart));
        AppendUtf8(out, std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10));
        if (end < value.size() && value[end] == ';')
            ++end;
        return end - pos;
    }
    for (const auto &ref : kNamedReferences) {
        const std::string_view rest = value.substr(pos + 1);
        if (rest.size() > ref.name.size() && rest.substr(0, ref.name.size()) == ref.name
            && rest[ref.name.size()] == ';') {
            out += ref.value;
            return ref.name.size() + 2;
        }
    }
    return 0;
}

bool StartsWithCaseless(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::string DecodeCharacterReferences(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    size_t pos = 0;
    while (pos < value.size()) {
        if (value[pos] == '&') {
            const size_t used = DecodeOne(value, pos, out);
            if (used > 0) {
                pos += used;
                continue;
            }
        }
        out += value[pos++];
    }
    return out;
}

bool IsRemoteUrl(std::string_view value)
{
    const std::string decoded = DecodeCharacterReferences(value);
    std::string url;
    url.reserve(decoded.size());
    for (const char c : decoded) {
        const auto b = static_cast<uint8_t>(c);
        if (b <= 0x20 && (url.empty() || c == '\t' || c == '\n' || c == '\r'))
            continue;
        url += c;
    }
    // Browsers read a backslash like a slash at the start of a URL.
    for (char &c : url) {
        if (c == '\\')
            c = '/';
    }
    return StartsWithCaseless(url, "http:") || StartsWithCaseless(url, "https:")
           || url.rfind("//", 0) == 0;
}
