#include "ResourceCatalog.h"

#include "FileKind.h"
#include "MobiBook.h"

#include <cstdio>
#include <initializer_list>

std::optional<NumberedName> ParseNumberedName(std::string_view reference)
{
    const size_t cut = reference.find_first_of("?#");
    if (cut != std::string_view::npos)
        reference = reference.substr(0, cut);
    const size_t slash = reference.find_last_of('/');
    if (slash != std::string_view::npos)
        reference = reference.substr(slash + 1);
    for (const std::string_view prefix : {std::string_view("resource"), std::string_view("flow")}) {
        if (reference.substr(0, prefix.size()) != prefix)
            continue;
        size_t pos = prefix.size();
        size_t number = 0;
        const size_t digitsStart = pos;
        while (pos < reference.size() && pos - digitsStart < 9 && reference[pos] >= '0'
               && reference[pos] <= '9')
            number = number * 10 + size_t(reference[pos++] - '0');
        if (pos == digitsStart || pos >= reference.size() || reference[pos] != '.')
            return std::nullopt;
        return NumberedName{prefix, number, reference.substr(pos + 1)};
    }
    return std::nullopt;
}

ResourceCatalog::ResourceCatalog(const MobiBook &book)
    : book_(book)
{
}

std::optional<std::string> ResourceCatalog::FileFor(std::string_view reference, ResourceUse use)
{
    const auto name = ParseNumberedName(reference);
    if (!name)
        return std::nullopt;
    if (name->prefix == "flow") {
        const auto flow = book_.Flow(name->number);
        return flow ? Use("flow", name->number, *flow, use) : std::nullopt;
    }
    const size_t uid = name->number + book_.ResourceNumberBase();
    const auto resource = book_.Resource(uid);
    return resource ? Use("resource", uid, *resource, use) : std::nullopt;
}

std::optional<std::string_view> ResourceCatalog::StyleSheet(std::string_view reference)
{
    const auto name = ParseNumberedName(reference);
    if (!name || name->prefix != "flow" || name->number == 0)
        return std::nullopt;
    const auto flow = book_.Flow(name->number);
    if (!flow || DetectFileKind(*flow).category != FileCategory::Other)
        return std::nullopt;
    return flow;
}

std::optional<std::string> ResourceCatalog::PictureFile(size_t resourceUid)
{
    const auto resource = book_.Resource(resourceUid);
    return resource ? Use("resource", resourceUid, *resource, ResourceUse::Picture) : std::nullopt;
}

std::optional<std::string> ResourceCatalog::Use(std::string_view prefix, size_t number,
                                                std::string_view data, ResourceUse use)
{
    const FileKind kind = DetectFileKind(data);
    // The renderer draws no text at all with CFF-outline ("OTTO") fonts, so
    // those are left out and the page falls back to a system font.
    const bool usableFont = kind.category == FileCategory::Font && kind.extension != "otf";
    const bool wanted = kind.category == FileCategory::Picture || (usableFont && use == ResourceUse::StyleUrl);
    if (!wanted)
        return std::nullopt;
    const char *stem = kind.category == FileCategory::Font ? "font"
                       : prefix == "flow"                  ? "flow"
                                                           : "image";
    char name[64];
    std::snprintf(name, sizeof name, "%s%05zu.%s", stem, number, kind.extension.c_str());
    if (fileIndex_.emplace(name, files_.size()).second)
        files_.push_back({name, data});
    return std::string(name);
}
