#include "RenderArguments.h"

#include <cstdlib>

namespace {

constexpr const char *kUsage = "usage: wkhtmltopdf --page-width MM --page-height MM PAGE OUT";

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

ParsedArguments Refuse(std::string reason)
{
    ParsedArguments parsed;
    parsed.error = std::move(reason);
    return parsed;
}

} // namespace

ParsedArguments ParseRenderArguments(const std::vector<std::string> &args)
{
    if (args.size() != 6)
        return Refuse(kUsage);
    ParsedArguments parsed;
    bool haveWidth = false;
    bool haveHeight = false;
    for (size_t i = 0; i < 4; i += 2) {
        const std::string &option = args[i];
        int *target = nullptr;
        if (option == "--page-width" && !haveWidth) {
            target = &parsed.request.widthMm;
            haveWidth = true;
        } else if (option == "--page-height" && !haveHeight) {
            target = &parsed.request.heightMm;
            haveHeight = true;
        } else {
            return Refuse(kUsage);
        }
        if (!ReadMillimetres(args[i + 1], *target))
            return Refuse("the page " + std::string(target == &parsed.request.widthMm ? "width" : "height")
                          + " must be a whole number of millimetres from " + std::to_string(kMinPageMm)
                          + " to " + std::to_string(kMaxPageMm));
    }
    parsed.request.page = args[4];
    parsed.request.output = args[5];
    if (parsed.request.page.empty() || parsed.request.output.empty())
        return Refuse(kUsage);
    parsed.ok = true;
    return parsed;
}
