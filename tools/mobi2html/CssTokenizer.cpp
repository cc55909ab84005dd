/*
 * Cuts a style sheet into tokens that lie end to end, so that joining their raw views gives back
 * the input. A single cursor, pos_, drives it: Tokens() loops, Next() picks a reader from the next
 * few characters, and that reader moves pos_ past what it takes and puts the decoded text in
 * value. Malformed input yields bad or unclosed tokens, not an error. The raw views point into the
 * caller's text, which must outlive the tokens.
 */
#include "CssTokenizer.h"

#include "HtmlTokenizer.h"
#include "TextEncoding.h"

#include <cstdint>

namespace {

bool IsNewline(char c)
{
    return c == '\n' || c == '\r' || c == '\f';
}

bool IsWhitespace(char c)
{
    return c == ' ' || c == '\t' || IsNewline(c);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsNameStart(char c)
{
    // Every byte of a multi-byte UTF-8 character is 0x80 or more, so such characters stay whole
    // inside a name without being decoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || IsDigit(c) || c == '-';
}

int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    // Setting bit 0x20 lowers the letter: 'C' is 0x43, becomes 0x63, and 0x63 - 0x61 + 10 is 12.
    // This holds for hex digits only, so callers test IsHexDigit first.
    return (c | 0x20) - 'a' + 10;
}

class Reader {
public:
    explicit Reader(std::string_view css) : css_(css) {}

    std::vector<CssToken> Tokens()
    {
        std::vector<CssToken> tokens;
        while (pos_ < css_.size()) {
            const size_t start = pos_;
            CssToken token;
            token.kind = Next(token.value);
            token.raw = css_.substr(start, pos_ - start);
            tokens.push_back(std::move(token));
        }
        return tokens;
    }

private:
    char At(size_t offset) const
    {
        // Past the end this gives '\0', which lets callers look ahead freely. A real NUL byte
        // looks the same, so only AtEnd() tells where the input stops.
        return pos_ + offset < css_.size() ? css_[pos_ + offset] : '\0';
    }
    bool AtEnd(size_t offset = 0) const { return pos_ + offset >= css_.size(); }

    bool ValidEscape(size_t offset) const
    {
        // A backslash before a line break, or as the last character, starts no escape.
        return At(offset) == '\\' && !AtEnd(offset + 1) && !IsNewline(At(offset + 1));
    }

    bool StartsIdent(size_t offset) const
    {
        const char c = At(offset);
        if (AtEnd(offset))
            return false;
        // "-a", "--" and "-" before an escape start a name; "-5" does not, and neither does a lone
        // "-".
        if (c == '-')
            return (!AtEnd(offset + 1) && (IsNameStart(At(offset + 1)) || At(offset + 1) == '-'))
                   || ValidEscape(offset + 1);
        return IsNameStart(c) || ValidEscape(offset);
    }

    bool StartsNumber(size_t offset) const
    {
        const char c = At(offset);
        if (AtEnd(offset))
            return false;
        // A sign needs a digit next, or a dot and then a digit: "+.5" is a number, "+." is not.
        if (c == '+' || c == '-')
            return IsDigit(At(offset + 1)) || (At(offset + 1) == '.' && IsDigit(At(offset + 2)));
        if (c == '.')
            return IsDigit(At(offset + 1));
        return IsDigit(c);
    }

    // pos_ is just past the backslash of a valid escape.
    void ReadEscape(std::string &out)
    {
        if (AtEnd()) {
            AppendCodePoint(out, 0xFFFD);
            return;
        }
        if (!IsHexDigit(At(0))) {
            // Any other character stands for itself. Of a multi-byte character only the first byte
            // is taken here; the caller's loop adds the rest as ordinary characters.
            out += css_[pos_++];
            return;
        }
        uint32_t cp = 0;
        // Stops after six digits, so in "\000041b" the value is 0x41 and the "b" is left as the
        // next character.
        for (int digits = 0; digits < 6 && !AtEnd() && IsHexDigit(At(0)); ++digits)
            cp = cp * 16 + uint32_t(HexValue(css_[pos_++]));
        // One blank after the digits belongs to the escape, with "\r\n" counting as one. Thus "\75
        // rl" is the name "url"; if the blank were left, the name would end after "u".
        if (At(0) == '\r' && At(1) == '\n')
            pos_ += 2;
        else if (!AtEnd() && IsWhitespace(At(0)))
            ++pos_;
        // Zero, surrogates and values above 0x10FFFF have no character to stand for, so U+FFFD
        // takes their place.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        AppendCodePoint(out, char32_t(cp));
    }

    // Appends to out without clearing it, and stops at the first character that is neither a name
    // character nor a valid escape.
    void ReadName(std::string &out)
    {
        while (!AtEnd()) {
            if (IsNameChar(At(0))) {
                out += css_[pos_++];
            } else if (ValidEscape(0)) {
                ++pos_;
                ReadEscape(out);
            } else {
                break;
            }
        }
    }

    CssTokenKind ReadString(char quote, std::string &value)
    {
        ++pos_;
        while (!AtEnd()) {
            const char c = css_[pos_];
            if (c == quote) {
                ++pos_;
                return CssTokenKind::String;
            }
            // The line break stays unread and becomes the next token's whitespace; value keeps
            // what came before it.
            if (IsNewline(c))
                return CssTokenKind::BadString;
            if (c == '\\') {
                if (AtEnd(1)) {
                    ++pos_;
                } else if (IsNewline(At(1))) {
                    // An escaped line break continues the string and adds nothing to value. The
                    // step is 3 for a backslash with "\r\n", otherwise 2.
                    pos_ += At(1) == '\r' && At(2) == '\n' ? 3 : 2;
                } else {
                    ++pos_;
                    ReadEscape(value);
                }
                continue;
            }
            value += c;
            ++pos_;
        }
        // A string still open at the end of the input counts as a whole one.
        return CssTokenKind::String;
    }

    void SkipWhitespace()
    {
        while (!AtEnd() && IsWhitespace(At(0)))
            ++pos_;
    }

    CssTokenKind ReadBadUrlRest()
    {
        while (!AtEnd()) {
            if (At(0) == ')') {
                ++pos_;
                break;
            }
            // Escapes are stepped over as units, so that "\)" does not end the bad URL; the
            // decoded text is dropped.
            if (ValidEscape(0)) {
                ++pos_;
                std::string ignored;
                ReadEscape(ignored);
            } else {
                ++pos_;
            }
        }
        return CssTokenKind::BadUrl;
    }

    // pos_ is just past "url(" and any blanks.
    CssTokenKind ReadUrl(std::string &value)
    {
        while (!AtEnd()) {
            const char c = At(0);
            if (c == ')') {
                ++pos_;
                return CssTokenKind::Url;
            }
            if (IsWhitespace(c)) {
                // Blanks may stand only before the ")" or the end of the input: "url(a b)" is bad
                // as a whole.
                SkipWhitespace();
                if (AtEnd())
                    return CssTokenKind::Url;
                if (At(0) == ')') {
                    ++pos_;
                    return CssTokenKind::Url;
                }
                return ReadBadUrlRest();
            }
            const auto byte = static_cast<unsigned char>(c);
            // The other characters from 0x09 to 0x0D are blanks and were handled above; 0x0B is
            // not one, so it is named separately.
            if (c == '"' || c == '\'' || c == '(' || byte < 0x09 || (byte > 0x0D && byte < 0x20) || byte == 0x7F
                || byte == 0x0B)
                return ReadBadUrlRest();
            if (c == '\\') {
                if (!ValidEscape(0))
                    return ReadBadUrlRest();
                ++pos_;
                ReadEscape(value);
                continue;
            }
            value += c;
            ++pos_;
        }
        return CssTokenKind::Url;
    }

    CssTokenKind ReadIdentLike(std::string &value)
    {
        ReadName(value);
        if (At(0) != '(')
            return CssTokenKind::Ident;
        ++pos_;
        // The name is compared after its escapes are decoded and its case lowered, so each
        // spelling of url takes this path.
        if (ToLower(value) != "url")
            return CssTokenKind::Function;
        // url( followed by a quote is a function taking a string.
        size_t look = 0;
        // Only look moves here. When a quote follows, pos_ stays just past the "(" and the blanks
        // become a token of their own.
        while (!AtEnd(look) && IsWhitespace(At(look)))
            ++look;
        if (At(look) == '"' || At(look) == '\'')
            return CssTokenKind::Function;
        pos_ += look;
        // value still holds the name, and ReadUrl appends to it.
        value.clear();
        return ReadUrl(value);
    }

    // Only the unit goes into value: "12px" leaves "px" there, while the digits are found in raw
    // alone.
    CssTokenKind ReadNumeric(std::string &value)
    {
        if (At(0) == '+' || At(0) == '-')
            ++pos_;
        while (IsDigit(At(0)))
            ++pos_;
        if (At(0) == '.' && IsDigit(At(1))) {
            ++pos_;
            while (IsDigit(At(0)))
                ++pos_;
        }
        // An "e" is an exponent only when digits follow: "1e3" is one number, but in "1em" the
        // number part ends at 1 and "em" is read as the unit.
        if ((At(0) == 'e' || At(0) == 'E')
            && (IsDigit(At(1)) || ((At(1) == '+' || At(1) == '-') && IsDigit(At(2))))) {
            pos_ += IsDigit(At(1)) ? 1 : 2;
            while (IsDigit(At(0)))
                ++pos_;
        }
        if (StartsIdent(0))
            ReadName(value);
        else if (At(0) == '%')
            ++pos_;
        return CssTokenKind::Number;
    }

    // Needs pos_ before the end. Each branch takes at least one character, which is what makes the
    // loop in Tokens() finish.
    CssTokenKind Next(std::string &value)
    {
        const char c = css_[pos_];
        if (IsWhitespace(c)) {
            SkipWhitespace();
            return CssTokenKind::Whitespace;
        }
        if (c == '/' && At(1) == '*') {
            const size_t end = css_.find("*/", pos_ + 2);
            // An unclosed comment swallows the rest of the sheet.
            pos_ = end == std::string_view::npos ? css_.size() : end + 2;
            return CssTokenKind::Comment;
        }
        if (c == '"' || c == '\'')
            return ReadString(c, value);
        // Before names: "--" would start one.
        if (css_.substr(pos_, 3) == "-->") {
            pos_ += 3;
            return CssTokenKind::Cdc;
        }
        if (StartsNumber(0))
            return ReadNumeric(value);
        if (StartsIdent(0))
            return ReadIdentLike(value);
        // A digit may follow directly, so "#123" is a Hash although "123" could not start a name.
        if (c == '#' && (IsNameChar(At(1)) || ValidEscape(1))) {
            ++pos_;
            ReadName(value);
            return CssTokenKind::Hash;
        }
        if (c == '@' && StartsIdent(1)) {
            ++pos_;
            ReadName(value);
            return CssTokenKind::AtKeyword;
        }
        if (css_.substr(pos_, 4) == "<!--") {
            pos_ += 4;
            return CssTokenKind::Cdo;
        }
        // What is left is a single character, including an "@" with no name after it.
        ++pos_;
        switch (c) {
        case ':': return CssTokenKind::Colon;
        case ';': return CssTokenKind::Semicolon;
        case ',': return CssTokenKind::Comma;
        case '(': return CssTokenKind::OpenParen;
        case ')': return CssTokenKind::CloseParen;
        case '[': return CssTokenKind::OpenBracket;
        case ']': return CssTokenKind::CloseBracket;
        case '{': return CssTokenKind::OpenBrace;
        case '}': return CssTokenKind::CloseBrace;
        default: return CssTokenKind::Delim;
        }
    }

    std::string_view css_;
    size_t pos_ = 0;
};

} // namespace

std::vector<CssToken> TokenizeCss(std::string_view css)
{
    return Reader(css).Tokens();
}
