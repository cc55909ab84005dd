/*
 * Compares the data's opening bytes with known signatures, and the first match wins. SVG is text
 * without a fixed signature, so it is searched for instead. Data that matches nothing gets the
 * default FileKind, Other without an extension.
 */
#include "FileKind.h"

#include "HtmlTokenizer.h"

namespace {

bool StartsWith(std::string_view data, std::string_view magic)
{
    return data.substr(0, magic.size()) == magic;
}

bool LooksLikeSvg(std::string_view data)
{
    // An "<svg" that starts beyond the first 1024 bytes goes unseen.
    const std::string_view head = data.substr(0, 1024);
    // Besides blanks, the set holds the three bytes of a UTF-8 byte order mark.
    const size_t start = head.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (start == std::string_view::npos || head[start] != '<')
        return false;
    return FindCaseless(head, "<svg", start) != std::string_view::npos;
}

} // namespace

FileKind DetectFileKind(std::string_view data)
{
    using namespace std::string_view_literals;
    if (StartsWith(data, "\xFF\xD8\xFF"sv))
        return {FileCategory::Picture, "jpg"};
    if (StartsWith(data, "GIF87a"sv) || StartsWith(data, "GIF89a"sv))
        return {FileCategory::Picture, "gif"};
    if (StartsWith(data, "\x89PNG\r\n\x1A\n"sv))
        return {FileCategory::Picture, "png"};
    if (StartsWith(data, "BM"sv) && data.size() > 26)
        return {FileCategory::Picture, "bmp"};
    if (StartsWith(data, "RIFF"sv) && data.substr(8, 4) == "WEBP"sv)
        return {FileCategory::Picture, "webp"};
    if (LooksLikeSvg(data))
        return {FileCategory::Picture, "svg"};
    if (StartsWith(data, "OTTO"sv))
        return {FileCategory::Font, "otf"};
    // The sv suffix keeps the NUL bytes; as a plain C string the first signature would be empty
    // and match everything.
    if (StartsWith(data, "\x00\x01\x00\x00"sv) || StartsWith(data, "true"sv))
        return {FileCategory::Font, "ttf"};
    if (StartsWith(data, "wOFF"sv))
        return {FileCategory::Font, "woff"};
    if (StartsWith(data, "wOF2"sv))
        return {FileCategory::Font, "woff2"};
    return {};
}
