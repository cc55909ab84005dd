/*
 * Rewrites the raw text in one forward pass over its tokens, without decoding it. The wanted
 * positions are collected from the tags and the caller's list, sorted, and turned into insertion
 * points; the pass then copies the text, drops in the anchors and replaces the tags that carry
 * record or position attributes. All offsets are byte offsets into the same text the tokens view,
 * so that text must outlive the work. Both the anchors and the links take their names from one
 * formatter, which is what makes them meet.
 */
#include "OldLinks.h"

#include "HtmlTokenizer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Ten digits keep the value below 10^10, so the sum in ParseNumber cannot overflow 64 bits. A
// longer run is cut, not refused: 123456789012 reads as 1234567890.
constexpr size_t kMaxDigits = 10;
constexpr size_t kMaxReferenceLength = 32;

// Skips leading blanks and stops at the first non-digit, so " 0012x" gives 12. A value with no
// digit there, such as "" or "-5", gives nothing.
std::optional<uint64_t> ParseNumber(std::string_view value)
{
    const size_t start = value.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return std::nullopt;
    uint64_t number = 0;
    size_t pos = start;
    while (pos < value.size() && pos - start < kMaxDigits && value[pos] >= '0' && value[pos] <= '9')
        number = number * 10 + uint64_t(value[pos++] - '0');
    if (pos == start)
        return std::nullopt;
    return number;
}

// Pads with zeros to ten digits: 1234 becomes "0000001234". Link and anchor must both go through
// here, or the href would miss its id.
std::string PositionId(uint64_t position)
{
    char id[24];
    std::snprintf(id, sizeof id, "%010llu", static_cast<unsigned long long>(position));
    return id;
}

// Valid only while token.raw is a view into this same text; a token holding a copy would give a
// meaningless difference.
size_t StartOf(std::string_view text, const HtmlToken &token)
{
    return size_t(token.raw.data() - text.data());
}

// Moves a position inside text back to the start of the character or the
// character reference it falls in.
size_t CharacterStart(std::string_view text, size_t tokenStart, size_t pos)
{
    // Bytes of the form 10xxxxxx continue a UTF-8 character: in C3 A9, a position on A9 moves back
    // to C3.
    while (pos > tokenStart && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
        --pos;
    const size_t limit = pos > tokenStart + kMaxReferenceLength ? pos - kMaxReferenceLength : tokenStart;
    // Walks back over letters, digits and '#' in search of an ampersand. In "x&amp;y" position 4,
    // the 'p', moves to 1, while position 6, the 'y', stays because the ';' before it ends the
    // walk.
    for (size_t at = pos; at > limit; --at) {
        const char c = text[at - 1];
        if (c == '&')
            return at - 1;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '#')
            break;
    }
    return pos;
}

struct Anchor {
    size_t at = 0;     // where the anchor goes in the text
    uint64_t target = 0;
};

// The bound on the text size is the same as in LinkFor, so a link that is written has its anchor.
// Sorting serves the forward walk in PlaceAnchors, and removing duplicates keeps an id from being
// written twice.
std::vector<uint64_t> LinkTargets(const std::vector<HtmlToken> &tokens, size_t textSize,
                                  const std::vector<uint64_t> &moreTargets)
{
    std::vector<uint64_t> targets;
    for (const uint64_t target : moreTargets) {
        if (target < textSize)
            targets.push_back(target);
    }
    for (const HtmlToken &token : tokens) {
        if (token.kind != TokenKind::StartTag)
            continue;
        for (const HtmlAttribute &attribute : token.attributes) {
            if (attribute.name != "filepos")
                continue;
            if (const auto target = ParseNumber(attribute.value); target && *target < textSize)
                targets.push_back(*target);
        }
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

std::vector<Anchor> PlaceAnchors(std::string_view text, const std::vector<HtmlToken> &tokens,
                                 const std::vector<uint64_t> &targets)
{
    std::vector<Anchor> anchors;
    size_t tokenIndex = 0;
    for (const uint64_t target : targets) {
        // Finds the last token starting at or before the target. The index never goes back, which
        // works only because the targets ascend.
        while (tokenIndex + 1 < tokens.size() && StartOf(text, tokens[tokenIndex + 1]) <= target)
            ++tokenIndex;
        const HtmlToken &token = tokens[tokenIndex];
        const size_t start = StartOf(text, token);
        // Only text can be split. With a tag starting at 100, a target of 110 gets its anchor at
        // 100, still under the id of 110.
        const size_t at = token.kind == TokenKind::Text ? CharacterStart(text, start, size_t(target)) : start;
        anchors.push_back({at, target});
    }
    return anchors;
}

std::optional<HtmlAttribute> LinkFor(const HtmlAttribute &position, size_t textSize)
{
    const auto target = ParseNumber(position.value);
    if (!target || *target >= textSize)
        return std::nullopt;
    return HtmlAttribute{"href", "href", "#" + PositionId(*target), true};
}

// Records count from 1 and file names from 0: "00003" gives resource00002.img. Zero stays 0
// instead of wrapping round.
std::optional<HtmlAttribute> PictureFor(const HtmlAttribute &record)
{
    const auto index = ParseNumber(record.value);
    if (!index)
        return std::nullopt;
    char name[40];
    std::snprintf(name, sizeof name, "resource%05llu.img",
                  static_cast<unsigned long long>(*index > 0 ? *index - 1 : 0));
    return HtmlAttribute{"src", "src", name, true};
}

// The position link takes the place of filepos and wins over a stale href;
// the record's picture likewise over a stale src.
std::string RebuiltTag(const HtmlToken &token, size_t textSize)
{
    std::optional<HtmlAttribute> link;
    std::optional<HtmlAttribute> picture;
    // A first pass finds the usable values, since an href may stand before the filepos that
    // overrides it. If no filepos is usable, the tag's own href stays.
    for (const HtmlAttribute &attribute : token.attributes) {
        if (attribute.name == "filepos" && !link)
            link = LinkFor(attribute, textSize);
        else if (attribute.name == "recindex" && !picture)
            picture = PictureFor(attribute);
    }
    // Remembered apart from the optionals, because the loop below empties those once they are
    // written.
    const bool hasLink = link.has_value();
    const bool hasPicture = picture.has_value();
    std::vector<HtmlAttribute> attributes;
    for (const HtmlAttribute &attribute : token.attributes) {
        const std::string &name = attribute.name;
        if (name == "filepos" || name == "recindex") {
            std::optional<HtmlAttribute> &added = name == "filepos" ? link : picture;
            if (added)
                attributes.push_back(*added);
            // Emptied after use, so a repeated filepos or recindex adds no second href or src.
            added.reset();
        } else if (!(name == "href" && hasLink) && !(name == "src" && hasPicture) && name != "hirecindex"
                   && name != "lorecindex") {
            attributes.push_back(attribute);
        }
    }
    return StartTagText(token.rawName, attributes, token.selfClosing);
}

// Tags without these attributes are copied byte for byte; the others are rebuilt, if only to lose
// hirecindex or lorecindex.
bool HasPositionAttribute(const HtmlToken &token)
{
    for (const HtmlAttribute &attribute : token.attributes) {
        if (attribute.name == "filepos" || attribute.name == "recindex" || attribute.name == "hirecindex"
            || attribute.name == "lorecindex")
            return true;
    }
    return false;
}

} // namespace

std::string RebuildOldLinks(std::string_view text, const std::vector<uint64_t> &moreTargets)
{
    const std::vector<HtmlToken> tokens = TokenizeHtml(text);
    const std::vector<Anchor> anchors = PlaceAnchors(text, tokens, LinkTargets(tokens, text.size(), moreTargets));
    std::string out;
    // An anchor with a ten-digit id takes 23 bytes, so 24 for each leaves room.
    out.reserve(text.size() + anchors.size() * 24);
    size_t next = 0;
    size_t copied = 0;
    // Copies the source up to end, writing the anchors due on the way. An anchor exactly at end is
    // included, which puts it before the tag that starts there.
    const auto copyUpTo = [&](size_t end) {
        for (; next < anchors.size() && anchors[next].at <= end; ++next) {
            out.append(text.substr(copied, anchors[next].at - copied));
            copied = anchors[next].at;
            out += "<a id=\"" + PositionId(anchors[next].target) + "\"></a>";
        }
        out.append(text.substr(copied, end - copied));
        copied = end;
    };
    for (const HtmlToken &token : tokens) {
        const size_t start = StartOf(text, token);
        copyUpTo(start);
        if (token.kind == TokenKind::StartTag && HasPositionAttribute(token)) {
            out += RebuiltTag(token, text.size());
            // Steps over the source tag, so the next copy doesn't repeat it after its rebuilt
            // form.
            copied = start + token.raw.size();
        }
    }
    // Writes what follows the last rebuilt tag, with the anchors still waiting in it.
    copyUpTo(text.size());
    return out;
}
