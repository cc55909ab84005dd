/*
 * Splits CSS declarations into property and value without copying the text: text and value are
 * views into the caller's string, which must outlive the result. ReadDeclarations finds each
 * semicolon that counts by jumping over quoted stretches, then ReadDeclaration cuts the piece at
 * its first colon.
 */
#include "page/StyleDeclarations.h"

#include "page/DomTools.h"

namespace {

// The value without a closing "!important".
std::string_view WithoutImportance(std::string_view value)
{
    // Searching from the end finds the last mark: "red ! important" gives "red", while a value
    // with another word after the mark is returned whole.
    const size_t bang = value.rfind('!');
    if (bang != std::string_view::npos && Lower(Trim(value.substr(bang + 1))) == "important")
        return Trim(value.substr(0, bang));
    return value;
}

StyleDeclaration ReadDeclaration(std::string_view text)
{
    StyleDeclaration declaration;
    declaration.text = text;
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        declaration.property = Lower(Trim(text.substr(0, colon)));
        declaration.value = WithoutImportance(Trim(text.substr(colon + 1)));
    }
    return declaration;
}

} // namespace

bool StartsQuoted(std::string_view text, size_t i)
{
    // i must lie inside the text, since text[i] is read unchecked.
    return text[i] == '"' || text[i] == '\'' || text.compare(i, 2, "/*") == 0;
}

size_t SkipQuoted(std::string_view text, size_t i)
{
    if (text.compare(i, 2, "/*") == 0) {
        const size_t end = text.find("*/", i + 2);
        return end == std::string_view::npos ? text.size() : end + 2;
    }
    const char quote = text[i];
    for (size_t j = i + 1; j < text.size(); ++j) {
        // A backslash hides the next character, so an escaped quote does not end the string.
        if (text[j] == '\\')
            ++j;
        else if (text[j] == quote)
            return j + 1;
    }
    return text.size();
}

std::vector<StyleDeclaration> ReadDeclarations(std::string_view declarations)
{
    std::vector<StyleDeclaration> read;
    size_t start = 0;
    while (start < declarations.size()) {
        size_t end = start;
        while (end < declarations.size() && declarations[end] != ';')
            end = StartsQuoted(declarations, end) ? SkipQuoted(declarations, end) : end + 1;
        const std::string_view text = declarations.substr(start, end - start);
        if (!IsAllBlank(text))
            read.push_back(ReadDeclaration(text));
        // Steps over the semicolon; after the last piece this passes the end and stops the loop.
        start = end + 1;
    }
    return read;
}
