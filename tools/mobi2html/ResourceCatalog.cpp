/*
 * Turns the references in a book's text into names of output files and gathers the data to be
 * written under them. A reference is parsed into a prefix and a number, the book supplies the
 * bytes, and one shared step checks their kind against the intended use, applies the picture
 * budget and registers the file. What a resource is gets decided by its bytes, not by the
 * extension in the reference. Style sheets are handed back as text and register no file.
 */
#include "ResourceCatalog.h"

#include "FileKind.h"
#include "MobiBook.h"
#include "PictureSize.h"

#include <cstdio>
#include <initializer_list>

namespace {

// kindle:embed:XXXX and kindle:flow:XXXX, as a version 8 book's text names
// its resources when libmobi could not resolve its links: four base-32 digits.
std::optional<NumberedName> ParseKindleName(std::string_view reference)
{
    const bool embed = reference.substr(0, 13) == "kindle:embed:";
    if (!embed && reference.substr(0, 12) != "kindle:flow:")
        return std::nullopt;
    // Only the four characters after the prefix count; whatever follows them, such as a query, is
    // ignored.
    const std::string_view digits = reference.substr(embed ? 13 : 12, 4);
    if (digits.size() != 4)
        return std::nullopt;
    size_t number = 0;
    for (const char c : digits) {
        // Digits run from 0 to 9 and then A to V, in upper case only; anything else refuses the
        // whole reference.
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'V' ? c - 'A' + 10 : -1;
        if (value < 0)
            return std::nullopt;
        number = number * 32 + size_t(value);
    }
    // Embed numbers count from 1 and are returned counting from 0, so 0 would wrap around in the
    // subtraction. kindle:embed:001A is 1 * 32 + 10 = 42 and gives resource 41; flow numbers stay
    // as they are.
    if (embed && number == 0)
        return std::nullopt;
    return NumberedName{embed ? "resource" : "flow", embed ? number - 1 : number, {}};
}

} // namespace

std::optional<NumberedName> ParseNumberedName(std::string_view reference)
{
    if (const auto kindle = ParseKindleName(reference))
        return kindle;
    // Query and fragment go before the path does, since a slash inside them would otherwise be
    // taken for the last one of the path.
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
        // Nine digits at most keep the number within 32 bits. A tenth is left standing where the
        // dot must be, so the name is refused.
        while (pos < reference.size() && pos - digitsStart < 9 && reference[pos] >= '0'
               && reference[pos] <= '9')
            number = number * 10 + size_t(reference[pos++] - '0');
        // Sorts out ordinary names that merely begin like a numbered one: flowers.jpg has no digit
        // after the prefix.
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
    // The number in the text is relative to the book's base. The file is named by the resulting
    // uid, so a picture asked for by uid gets the same name and is registered once.
    const size_t uid = name->number + book_.ResourceNumberBase();
    const auto resource = book_.Resource(uid);
    return resource ? Use("resource", uid, *resource, use) : std::nullopt;
}

std::optional<std::string_view> ResourceCatalog::StyleSheet(std::string_view reference)
{
    const auto name = ParseNumberedName(reference);
    if (!name || name->prefix != "flow" || name->number == 0)
        return std::nullopt;
    // A flow recognised as a picture or a font, such as an SVG drawing, is no style sheet,
    // whatever the reference calls it.
    const auto flow = book_.Flow(name->number);
    if (!flow || DetectFileKind(*flow).category != FileCategory::Other)
        return std::nullopt;
    return flow;
}

std::optional<std::string> ResourceCatalog::PictureFile(size_t resourceUid)
{
    // Takes the uid itself, so no base is added here.
    const auto resource = book_.Resource(resourceUid);
    return resource ? Use("resource", resourceUid, *resource, ResourceUse::Picture) : std::nullopt;
}

// A picture the renderer could not show within the budget, or whose size
// cannot be read, is left out of the page. A large JPEG goes on: the
// renderer decodes it at a fraction of its size.
bool ResourceCatalog::Printable(const FileKind &kind, std::string_view prefix, size_t number, std::string_view data)
{
    // Fonts and SVG have no pixel count to hold against the budget.
    if (kind.category != FileCategory::Picture || kind.extension == "svg")
        return true;
    const auto size = ReadPictureSize(data);
    if (size && ScalesToPictureBudget(*size))
        return true;
    // The prefix keeps flow 3 and resource 3 apart in the record.
    leftOut_.insert(std::string(prefix) + std::to_string(number));
    return false;
}

std::optional<std::string> ResourceCatalog::Use(std::string_view prefix, size_t number,
                                                std::string_view data, ResourceUse use)
{
    const FileKind kind = DetectFileKind(data);
    // A PDF carries TrueType and OpenType fonts (libmobi has already undone
    // the obfuscation of a version 8 book's fonts); web fonts it cannot hold
    // are left out and the page falls back to the renderer's.
    const bool usableFont = kind.category == FileCategory::Font && (kind.extension == "ttf" || kind.extension == "otf");
    // A font face takes fonts alone, a style URL takes fonts or pictures, and the remaining uses
    // take pictures alone.
    const bool wanted = use == ResourceUse::FontFace ? usableFont
                                                     : kind.category == FileCategory::Picture
                                                           || (usableFont && use == ResourceUse::StyleUrl);
    // The kind is tested first, so a picture that was not wanted here anyway is not recorded as
    // left out.
    if (!wanted || !Printable(kind, prefix, number, data))
        return std::nullopt;
    const char *stem = kind.category == FileCategory::Font ? "font"
                       : prefix == "flow"                  ? "flow"
                                                           : "image";
    char name[64];
    // Five digits are a minimum: 7 gives image00007 and 123456 gives image123456.
    std::snprintf(name, sizeof name, "%s%05zu.%s", stem, number, kind.extension.c_str());
    // The index stores the file's position in the list, taken before the file is appended. For a
    // name already present nothing is added, and a repeated reference just gets the same name
    // back.
    if (fileIndex_.emplace(name, files_.size()).second)
        files_.push_back({name, data});
    return std::string(name);
}
