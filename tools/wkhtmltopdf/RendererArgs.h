#pragma once

#include <string>
#include <vector>

// The folder of the page to render: the text before its last '/', "/" for a
// page at the root, "." for a bare file name.
std::string PageFolder(const std::string &page);

// The renderer's arguments: our fixed options, then the given ones in order.
// The page is the next-to-last given argument (the last one is the PDF).
std::vector<std::string> RendererArguments(const std::vector<std::string> &given);
