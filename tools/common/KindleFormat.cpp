#include "KindleFormat.h"

namespace {

bool StartsWith(std::string_view data, std::string_view magic)
{
    return data.substr(0, magic.size()) == magic;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

KindleFormat DetectKindleFormat(std::string_view head)
{
    using namespace std::string_view_literals;
    // The database name comes first and may be anything ("CONTACT"), so the
    // database type decides before any other signature is looked at.
    const std::string_view type = head.size() >= 68 ? head.substr(60, 8) : std::string_view();
    if (type == "BOOKMOBI"sv || type == "TEXtREAd"sv)
        return KindleFormat::Mobipocket;
    if (head.size() >= 4 && StartsWith(head, "TPZ"sv) && IsDigit(head[3]))
        return KindleFormat::Topaz;
    // The container's version (1 or 2) follows as a little-endian number.
    if (head.size() >= 6 && StartsWith(head, "CONT"sv) && (head[4] == 1 || head[4] == 2) && head[5] == 0)
        return KindleFormat::Kfx;
    if (StartsWith(head, "\xEA" "DRMION\xEE"sv))
        return KindleFormat::Kfx;
    return KindleFormat::Other;
}

std::string UnsupportedFormatReason(KindleFormat format)
{
    switch (format) {
    case KindleFormat::Topaz:
        return "a Topaz book: this Kindle format is not supported";
    case KindleFormat::Kfx:
        return "a KFX book: this Kindle format is not supported";
    case KindleFormat::Mobipocket:
    case KindleFormat::Other:
        break;
    }
    return {};
}
