#pragma once

#include <string>
#include <vector>

// What rendering a page came to: the PDF written with its page count, or the
// one-line reason it was not, and the notes on what was changed on the way.
struct RenderOutcome {
    bool ok = false;
    int pages = 0;
    std::string error;               // one line, when not ok
    std::vector<std::string> notes;  // pictures scaled down or left out
};
