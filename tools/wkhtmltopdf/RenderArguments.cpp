/*
 * Turns the command line into a RenderRequest or a one-line error. ParseRenderArguments takes
 * options while arguments start with "--", handing each to ReadOption, which advances the index
 * and fills the request; exactly two non-empty names must remain. Seen records the options taken,
 * so that repeats are refused and a missing page size is noticed.
 */
#include "RenderArguments.h"

#include <cstdlib>

namespace {

constexpr const char *kUsage = "usage: wkhtmltopdf --page-width MM --page-height MM "
                               "[--text-size PT] [--no-page-numbers] PAGE OUT";

// Takes digits only, so signs, blanks and decimals are refused. Six digits at most keep atoi
// within int, and the range check then refuses "0" or "999999".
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

// Digits with at most one decimal point between them: "12", "10.5".
bool ReadPoints(const std::string &text, double &value)
{
    // A point at either end is refused here, so ".5", "12." and "." fail while "10.5" goes on.
    if (text.empty() || text.size() > 8 || text.front() == '.' || text.back() == '.')
        return false;
    int points = 0;
    for (const char c : text) {
        if (c == '.')
            ++points;
        else if (c < '0' || c > '9')
            return false;
    }
    if (points > 1)
        return false;
    value = std::strtod(text.c_str(), nullptr);
    // 0 passes although it lies below the smallest size, as it leaves the choice to the page
    // design.
    return value == 0 || (value >= kMinTextSize && value <= kMaxTextSize);
}

ParsedArguments Refuse(std::string reason)
{
    ParsedArguments parsed;
    parsed.error = std::move(reason);
    return parsed;
}

std::string PageSizeError(const char *side)
{
    return std::string("the page ") + side + " must be a whole number of millimetres from "
        + std::to_string(kMinPageMm) + " to " + std::to_string(kMaxPageMm);
}

struct Seen {
    bool width = false;
    bool height = false;
    bool textSize = false;
    bool noPageNumbers = false;
};

// Reads the option at args[i] (and its value), moving i past what it took.
// An empty text means it was taken.
std::string ReadOption(const std::vector<std::string> &args, size_t &i, Seen &seen,
                       RenderRequest &request)
{
    const std::string &option = args[i];
    if (option == "--no-page-numbers" && !seen.noPageNumbers) {
        seen.noPageNumbers = true;
        request.pageFurniture = false;
        ++i;
        return {};
    }
    const bool width = option == "--page-width" && !seen.width;
    const bool height = option == "--page-height" && !seen.height;
    const bool textSize = option == "--text-size" && !seen.textSize;
    // An option that is unknown, given twice or lacking its value ends up here and gets the usage
    // line.
    if ((!width && !height && !textSize) || i + 1 >= args.size())
        return kUsage;
    const std::string &value = args[i + 1];
    // Moves on before the value is checked; on an error the caller stops anyway.
    i += 2;
    if (textSize) {
        seen.textSize = true;
        if (!ReadPoints(value, request.textSize))
            return "the text size must be a number of points from " + std::to_string(int(kMinTextSize))
                + " to " + std::to_string(int(kMaxTextSize)) + ", or 0";
        return {};
    }
    (width ? seen.width : seen.height) = true;
    if (!ReadMillimetres(value, width ? request.widthMm : request.heightMm))
        return PageSizeError(width ? "width" : "height");
    return {};
}

} // namespace

ParsedArguments ParseRenderArguments(const std::vector<std::string> &args)
{
    ParsedArguments parsed;
    Seen seen;
    size_t i = 0;
    // The first argument without leading dashes ends the options, so an option after the page name
    // makes the count below wrong and is refused.
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        const std::string error = ReadOption(args, i, seen, parsed.request);
        if (!error.empty())
            return Refuse(error);
    }
    if (!seen.width || !seen.height || args.size() - i != 2)
        return Refuse(kUsage);
    parsed.request.page = args[i];
    parsed.request.output = args[i + 1];
    if (parsed.request.page.empty() || parsed.request.output.empty())
        return Refuse(kUsage);
    parsed.ok = true;
    return parsed;
}
