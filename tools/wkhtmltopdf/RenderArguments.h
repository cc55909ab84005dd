#pragma once

#include <string>
#include <vector>

struct RenderRequest {
    int widthMm = 0;
    int heightMm = 0;
    std::string page;    // the HTML page; everything it uses lies in its folder
    std::string output;  // the PDF to write
};

struct ParsedArguments {
    bool ok = false;
    RenderRequest request;
    std::string error;  // one line, when not ok
};

// Page sizes the renderer accepts, in whole millimetres.
constexpr int kMinPageMm = 10;
constexpr int kMaxPageMm = 5000;

// Reads "--page-width W --page-height H PAGE OUT" (the two options in either
// order, each once; W and H whole millimetres).
ParsedArguments ParseRenderArguments(const std::vector<std::string> &args);
