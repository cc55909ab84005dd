#pragma once

#include <string>
#include <string_view>
#include <vector>

// One declaration of a style attribute or a style sheet's rule.
struct StyleDeclaration {
    std::string_view text;   // as written, without its semicolon
    std::string property;    // in lower case; empty without a colon
    std::string_view value;  // trimmed, without "!important"
};

// The declarations in order, blank ones left out, split at the semicolons
// outside quoted strings and comments, so a semicolon in a font's name
// splits nothing.
std::vector<StyleDeclaration> ReadDeclarations(std::string_view declarations);

// Whether a quoted string or a comment starts at i, and where it ends (one
// past it; the text's end when it is not closed).
bool StartsQuoted(std::string_view text, size_t i);
size_t SkipQuoted(std::string_view text, size_t i);
