/*
 * Puts soft hyphens into long words and lets headings, listings and cells follow an alignment set
 * by the book. Visit walks the tree and hands down the language, whether to hyphenate and whether
 * an ancestor is aligned. Text nodes go to ReplaceText, which has Hyphenate split them at blanks
 * and HyphenateToken look for words in each token; the break points come from the Hyphenator. A
 * failed change to the tree stops the walk, and changes made before it stay.
 */
#include "page/TypographyPass.h"

#include "page/DomTools.h"

#include <cctype>
#include <set>

namespace {

const std::set<std::string_view> kUnhyphenated = {
    "pre", "code", "kbd", "samp", "tt", "var", "script", "style", "textarea", "xmp", "listing", "svg", "math",
    "h1", "h2", "h3", "h4", "h5", "h6", "title", "head"};
const std::set<std::string_view> kFlushLeft = {"h1", "h2", "h3", "h4", "h5", "h6", "pre", "td", "th", "caption"};
constexpr std::string_view kSoftHyphen = "\xc2\xad";
constexpr size_t kDeepest = 400;

bool StyleAligns(fz_xml *element)
{
    const char *style = AttributeOf(element, "style");
    // Looks for the word anywhere in the attribute, so "text-align-last" counts as well.
    return style && Lower(style).find("text-align") != std::string::npos;
}

// A letter of the alphabets the patterns cover: one UTF-8 sequence at
// text[i], its length in *length; 0 for anything else.
bool IsLetterAt(std::string_view text, size_t i, size_t *length)
{
    const auto c0 = static_cast<unsigned char>(text[i]);
    *length = c0 < 0x80 ? 1 : c0 >= 0xf0 ? 4 : c0 >= 0xe0 ? 3 : 2;
    // A sequence cut off by the end of the text is no letter; *length is set all the same, and the
    // caller must keep within the text.
    if (i + *length > text.size())
        return false;
    if (c0 < 0x80)
        return std::isalpha(c0) != 0;
    if (*length != 2)
        return false;
    // Joins five bits of the first byte and six of the second: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    const char32_t c = ((c0 & 0x1f) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f);
    // Left out of the ranges are the multiplication sign, the division sign and the Greek question
    // mark.
    return (c >= 0xc0 && c <= 0x24f && c != 0xd7 && c != 0xf7) || (c >= 0x370 && c <= 0x3ff && c != 0x37e)
           || (c >= 0x400 && c <= 0x4ff);
}

// A dot between two letters, as in host and file names.
bool HasInnerDot(std::string_view token)
{
    // Starts at 1 and stops one short of the end so that both neighbours exist. "readme.txt"
    // matches; "3.14" and a word with a full stop after it do not.
    for (size_t i = 1; i + 1 < token.size(); ++i) {
        if (token[i] == '.' && std::isalpha(static_cast<unsigned char>(token[i - 1]))
            && std::isalpha(static_cast<unsigned char>(token[i + 1])))
            return true;
    }
    return false;
}

// Parts of addresses and names of files: a word in them is left whole.
bool IsAddressLike(std::string_view token)
{
    // A token that already holds a soft hyphen counts too, so running over the same text twice
    // adds nothing.
    return HasInnerDot(token) || token.find('@') != std::string_view::npos || token.find("://") != std::string_view::npos
           || token.find('/') != std::string_view::npos || token.find('\\') != std::string_view::npos
           || Lower(token.substr(0, 4)) == "www." || token.find(kSoftHyphen) != std::string_view::npos;
}

} // namespace

TypographyPass::TypographyPass(fz_context *ctx, Hyphenator &hyphenator) : ctx_(ctx), hyphenator_(hyphenator) {}

namespace {

std::string LanguageOrEnglish(std::string_view language)
{
    const std::string normal = NormalLanguage(language);
    return normal.empty() ? std::string("en_us") : normal;
}

} // namespace

bool TypographyPass::Run(fz_xml *body, std::string_view language)
{
    return Visit(body, LanguageOrEnglish(language), true, false);
}

// Walks the subtree; nesting is bounded by the parser, and deeper elements
// are left as they are.
bool TypographyPass::Visit(fz_xml *element, const std::string &language, bool hyphenate, bool alignedAbove)
{
    struct Frame {
        fz_xml *node;
        std::string language;
        bool hyphenate;
        bool aligned;
    };
    std::vector<Frame> stack;
    stack.push_back({element, language, hyphenate, alignedAbove});
    while (!stack.empty()) {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        fz_xml *node = frame.node;
        if (IsText(node)) {
            if (frame.hyphenate && !ReplaceText(node, frame.language))
                return false;
            continue;
        }
        const std::string tag = Lower(TagOf(node));
        // The element's own language replaces the inherited one, with lang before xml:lang; a
        // blank attribute changes nothing. Should NormalLanguage give an empty string, Hyphenate
        // falls back to English.
        if (const char *lang = AttributeOf(node, "lang"); lang && !IsAllBlank(lang))
            frame.language = NormalLanguage(lang);
        else if (const char *xmlLang = AttributeOf(node, "xml:lang"); xmlLang && !IsAllBlank(xmlLang))
            frame.language = NormalLanguage(xmlLang);
        // Once switched off it stays off below: a span inside a pre is not hyphenated either.
        frame.hyphenate = frame.hyphenate && !kUnhyphenated.count(tag);
        const bool ownAlignment = StyleAligns(node);
        if (frame.aligned && !ownAlignment && kFlushLeft.count(tag)) {
            const char *own = AttributeOf(node, "style");
            // Goes in front of the book's declarations, which may lack a closing semicolon. They
            // hold no text-align here, so nothing after it overrides it.
            if (!SetAttribute(ctx_, node, "style", "text-align:inherit;" + std::string(own ? own : "")))
                return false;
        }
        // Set only after the check above, so an element's own alignment acts on its descendants.
        frame.aligned = frame.aligned || ownAlignment;
        if (stack.size() > kDeepest)
            continue;
        // The children are gathered before any is visited, so replacing a text node cannot disturb
        // the step to its sibling.
        std::vector<fz_xml *> children;
        for (fz_xml *child = fz_xml_down(node); child; child = fz_xml_next(child))
            children.push_back(child);
        // The stack gives back the last one pushed first, so pushing in reverse visits the
        // children in document order.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, frame.language, frame.hyphenate, frame.aligned});
    }
    return true;
}

bool TypographyPass::ReplaceText(fz_xml *text, const std::string &language)
{
    const char *content = fz_xml_text(text);
    if (!content || std::string_view(content).size() < kShortestWord)
        return true;
    const std::string hyphenated = Hyphenate(content, language);
    // Hyphenation only ever inserts, so an equal length means equal text and the node can stay.
    if (hyphenated.size() == std::string_view(content).size())
        return true;
    fz_context *ctx = ctx_;
    const char *replacement = hyphenated.c_str();
    return TryMupdf(ctx, [&] {
        // The old node marks the place for the new one, so it is removed last.
        fz_xml *node = fz_dom_create_text_node(ctx, text, replacement);
        fz_dom_insert_before(ctx, text, node);
        fz_dom_remove(ctx, text);
    });
}

std::string TypographyPass::Hyphenate(std::string_view text, std::string_view language)
{
    const std::string known = LanguageOrEnglish(language);
    // language is a view, so the string behind it has to live until the end of the function.
    language = known;
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && !IsBlank(text[end]))
            ++end;
        if (end > i)
            out += HyphenateToken(text.substr(i, end - i), language);
        i = end;
        // Blanks are copied one by one, which keeps line breaks and runs of spaces as they were.
        while (i < text.size() && IsBlank(text[i]))
            out += text[i++];
    }
    return out;
}

// A token between blanks: each run of six letters or more in it, between
// characters that are not digits, gets its hyphenation points.
std::string TypographyPass::HyphenateToken(std::string_view token, std::string_view language)
{
    // This size is in bytes; a token shorter than that cannot hold enough letters. The letters
    // themselves are counted below.
    if (token.size() < kShortestWord || IsAddressLike(token))
        return std::string(token);
    std::string out;
    size_t i = 0;
    while (i < token.size()) {
        size_t length = 1;
        if (!IsLetterAt(token, i, &length)) {
            // A broken sequence at the end may claim more bytes than are left, so the copy is
            // clipped.
            out.append(token.substr(i, length > token.size() - i ? token.size() - i : length));
            i += length;
            continue;
        }
        size_t end = i;
        size_t letters = 0;
        // The byte offset of each letter, because break points count letters and a letter may take
        // two bytes.
        std::vector<size_t> starts;
        while (end < token.size() && IsLetterAt(token, end, &length)) {
            starts.push_back(end);
            end += length;
            ++letters;
        }
        const std::string_view word = token.substr(i, end - i);
        // Letters next to a digit, or followed by an underscore, are taken as part of a code or
        // name and stay whole.
        const bool touchesDigit = (i > 0 && std::isdigit(static_cast<unsigned char>(token[i - 1])))
                                  || (end < token.size() && (std::isdigit(static_cast<unsigned char>(token[end]))
                                                             || token[end] == '_'));
        if (letters < kShortestWord || touchesDigit) {
            out.append(word);
        } else {
            size_t from = i;
            // Each point is the index of the letter after the break, so points must ascend and be
            // less than letters. For "garden" with the point 3, out gets "gar", a soft hyphen and
            // then "den".
            for (const size_t point : hyphenator_.Points(language, word)) {
                out.append(token.substr(from, starts[point] - from));
                out.append(kSoftHyphen);
                from = starts[point];
            }
            out.append(token.substr(from, end - from));
        }
        i = end;
    }
    return out;
}
