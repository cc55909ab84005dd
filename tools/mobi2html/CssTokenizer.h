#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class CssTokenKind {
    Whitespace,
    Comment,
    String,
    BadString,    // a string cut by a line break
    Url,          // url(...) without quotes
    BadUrl,
    Function,     // a name followed by "("
    Ident,
    AtKeyword,
    Hash,
    Number,       // numbers, percentages and dimensions
    Delim,        // any other single character
    Colon,
    Semicolon,
    Comma,
    OpenParen,
    CloseParen,
    OpenBracket,
    CloseBracket,
    OpenBrace,
    CloseBrace,
    Cdo,          // <!--
    Cdc,          // -->
};

struct CssToken {
    CssTokenKind kind = CssTokenKind::Delim;
    std::string_view raw;  // the token's bytes in the source
    std::string value;     // with escapes decoded: the text of strings and
                           // URLs, the name of idents, functions and at-keywords
};

// Splits a style sheet the way a browser does, escapes and all, so that the
// rewriting sees every URL the browser would see, however it is spelt.
std::vector<CssToken> TokenizeCss(std::string_view css);
