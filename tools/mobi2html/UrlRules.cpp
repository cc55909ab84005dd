/*
 * Decodes character references and decides whether a URL leads to the network. IsRemoteUrl first
 * runs DecodeCharacterReferences, so a scheme spelled with references is seen as plain text, then
 * normalises blanks and backslashes before comparing prefixes. DecodeOne and DecodeNumeric append
 * what they decode and return the bytes consumed; 0 means nothing was appended and the '&' is
 * ordinary text.
 */
#include "UrlRules.h"

#include "TextEncoding.h"

#include <cctype>
#include <cstdint>

namespace {

struct NamedReference {
    std::string_view name;
    std::string_view value;
};

// The named references that stand for ASCII characters, the ones that can
// spell a scheme, a separator or CSS syntax. Others stay as written.
constexpr NamedReference kNamedReferences[] = {
    {"Tab", "\t"}, {"NewLine", "\n"}, {"excl", "!"}, {"quot", "\""}, {"QUOT", "\""},
    {"num", "#"}, {"dollar", "$"}, {"percnt", "%"}, {"amp", "&"}, {"AMP", "&"},
    {"apos", "'"}, {"lpar", "("}, {"rpar", ")"}, {"ast", "*"}, {"midast", "*"},
    {"plus", "+"}, {"comma", ","}, {"period", "."}, {"sol", "/"}, {"colon", ":"},
    {"semi", ";"}, {"lt", "<"}, {"LT", "<"}, {"equals", "="}, {"gt", ">"},
    {"GT", ">"}, {"quest", "?"}, {"commat", "@"}, {"lsqb", "["}, {"lbrack", "["},
    {"bsol", "\\"}, {"rsqb", "]"}, {"rbrack", "]"}, {"Hat", "^"}, {"lowbar", "_"},
    {"UnderBar", "_"}, {"grave", "`"}, {"DiacriticalGrave", "`"}, {"lcub", "{"},
    {"lbrace", "{"}, {"verbar", "|"}, {"vert", "|"}, {"VerticalLine", "|"},
    {"rcub", "}"}, {"rbrace", "}"}, {"fjlig", "fj"}};

// Without a semicolon only these are read, and not before a letter, digit or '='.
constexpr std::string_view kLegacyNames[] = {"amp", "AMP", "lt", "LT", "gt", "GT", "quot", "QUOT"};

bool IsAlnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Decodes &#...; at value[pos] == '&', value[pos + 1] == '#'.
size_t DecodeNumeric(std::string_view value, size_t pos, std::string &out)
{
    // Traced for "&#x3A;": the digits start at 3, cp becomes 3 * 16 + 10 = 58, which is ':', and
    // with the semicolon 6 bytes are consumed.
    size_t end = pos + 2;
    const bool hex = end < value.size() && (value[end] == 'x' || value[end] == 'X');
    if (hex)
        ++end;
    const size_t digitsStart = end;
    unsigned long cp = 0;
    while (end < value.size()
           && (hex ? std::isxdigit(static_cast<unsigned char>(value[end]))
                   : std::isdigit(static_cast<unsigned char>(value[end])))) {
        const char c = value[end++];
        const unsigned long digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
        // Once past the largest code point cp stops growing, so a long run of digits cannot
        // overflow it, yet the remaining digits are still consumed.
        if (cp <= 0x10FFFF)
            cp = cp * (hex ? 16 : 10) + digit;
    }
    // Without a digit, as in "&#;" or "&#x;", it is not a reference.
    if (end == digitsStart)
        return 0;
    // AppendCodePoint does not check its input, so values that are no character become U+FFFD
    // here.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    AppendCodePoint(out, static_cast<char32_t>(cp));
    if (end < value.size() && value[end] == ';')
        ++end;
    return end - pos;
}

// Decodes the reference starting at value[pos] == '&'; returns the number of
// bytes consumed, or 0 when it is not a reference.
size_t DecodeOne(std::string_view value, size_t pos, std::string &out)
{
    if (pos + 1 < value.size() && value[pos + 1] == '#')
        return DecodeNumeric(value, pos, out);
    const std::string_view rest = value.substr(pos + 1);
    for (const auto &ref : kNamedReferences) {
        // Names match exactly, case included, and the semicolon right after the name keeps a short
        // name from matching the start of a longer one.
        if (rest.size() > ref.name.size() && rest.substr(0, ref.name.size()) == ref.name
            && rest[ref.name.size()] == ';') {
            out += ref.value;
            // The 2 counts the '&' and the semicolon.
            return ref.name.size() + 2;
        }
    }
    for (const std::string_view name : kLegacyNames) {
        if (rest.substr(0, name.size()) != name)
            continue;
        // At the end of the value next is NUL, so a final "&amp" still decodes, while "&lt=5"
        // stays as written and keeps query parameters whole.
        const char next = rest.size() > name.size() ? rest[name.size()] : '\0';
        if (IsAlnum(next) || next == '=')
            return 0;
        for (const auto &ref : kNamedReferences) {
            if (ref.name == name)
                out += ref.value;
        }
        return name.size() + 1;
    }
    return 0;
}

// The prefix must be in lower case already, as only the text is folded.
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
                // Decoded text is not scanned again, so exactly one level is removed: "&amp;lt;"
                // becomes "&lt;".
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
        // With this "/\host" counts as protocol-relative. Only the local copy changes.
        if (c == '\\')
            c = '/';
    }
    return StartsWithCaseless(url, "http:") || StartsWithCaseless(url, "https:")
           || url.rfind("//", 0) == 0;
}
