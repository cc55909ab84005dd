#include "RenderArguments.h"

#include <cstdlib>

namespace {

constexpr const char *kUsage =
    "usage: wkhtmltopdf [--text-size PT] [--no-page-numbers] --page-width MM --page-height MM PAGE OUT";

bool ReadMillimetres(const std::string &text, int &value)
{
    if (text.empty() || text.size() > 6)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    value = std::atoi(text.c_str());
    return value >= kMinPageMm && value <= kMaxPageMm;
}

// A plain decimal number of points ("11", "10.5"); 0 means automatic.
bool ReadPoints(const std::string &text, double &value)
{
    if (text.empty() || text.size() > 8)
        return false;
    int dots = 0;
    for (const char c : text) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    if (dots > 1 || text.front() == '.' || text.back() == '.')
        return false;
    value = std::strtod(text.c_str(), nullptr);
    return value == 0 || (value >= kMinTextSize && value <= kMaxTextSize);
}

ParsedArguments Refuse(std::string reason)
{
    ParsedArguments parsed;
    parsed.error = std::move(reason);
    return parsed;
}

std::string SizeError(const char *which)
{
    return std::string("the page ") + which + " must be a whole number of millimetres from "
           + std::to_string(kMinPageMm) + " to " + std::to_string(kMaxPageMm);
}

} // namespace

ParsedArguments ParseRenderArguments(const std::vector<std::string> &args)
{
    if (args.size() < 6)
        return Refuse(kUsage);
    ParsedArguments parsed;
    RenderRequest &request = parsed.request;
    bool haveWidth = false;
    bool haveHeight = false;
    bool haveTextSize = false;
    bool haveFurniture = false;
    const size_t options = args.size() - 2;
    for (size_t i = 0; i < options; ++i) {
        const std::string &option = args[i];
        if (option == "--no-page-numbers" && !haveFurniture) {
            request.pageFurniture = false;
            haveFurniture = true;
            continue;
        }
        if (i + 1 >= options)
            return Refuse(kUsage);
        const std::string &value = args[++i];
        if (option == "--page-width" && !haveWidth) {
            haveWidth = true;
            if (!ReadMillimetres(value, request.widthMm))
                return Refuse(SizeError("width"));
        } else if (option == "--page-height" && !haveHeight) {
            haveHeight = true;
            if (!ReadMillimetres(value, request.heightMm))
                return Refuse(SizeError("height"));
        } else if (option == "--text-size" && !haveTextSize) {
            haveTextSize = true;
            if (!ReadPoints(value, request.textSize))
                return Refuse("the text size must be 0 (automatic) or from " + std::to_string(int(kMinTextSize))
                              + " to " + std::to_string(int(kMaxTextSize)) + " points");
        } else {
            return Refuse(kUsage);
        }
    }
    if (!haveWidth || !haveHeight)
        return Refuse(kUsage);
    request.page = args[options];
    request.output = args[options + 1];
    if (request.page.empty() || request.output.empty() || request.page.rfind("--", 0) == 0)
        return Refuse(kUsage);
    parsed.ok = true;
    return parsed;
}
