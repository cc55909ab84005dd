#pragma once

#include <string>
#include <string_view>
#include <vector>

// The metadata an old book may carry as package text at the start of its
// text, in place of EXTH records:
//   <metadata><dc-metadata><dc:Title>...</dc:Title><dc:Creator>...</dc:Creator>
struct OpfMetadata {
    std::string title;
    std::vector<std::string> creators;  // the authors, in order
    std::string description;
    std::vector<std::string> subjects;
    std::string language;
};

// Reads the dc: elements that come before the text's body. `text` is UTF-8;
// each value is plain text.
OpfMetadata ReadOpfMetadata(std::string_view text);

// The words of a piece of markup: tags left out, blanks collapsed,
// character references decoded.
std::string PlainText(std::string_view html);
