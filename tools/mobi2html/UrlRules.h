#pragma once

#include <string>
#include <string_view>

// Decodes character references (&amp;, &#58;, &#x3A; ...) the way a browser
// would before it reads a URL from an attribute.
std::string DecodeCharacterReferences(std::string_view value);

// True for URLs that would make the renderer go to the network: http:,
// https: and protocol-relative ones. The value is taken as a browser reads
// it: references decoded, surrounding blanks and embedded tabs or line
// breaks ignored, scheme in any case.
bool IsRemoteUrl(std::string_view value);
