#include "page/ParagraphMarks.h"

#include "page/DomTools.h"
#include "page/PagePreparer.h"
#include "page/PageSanitiser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_set>

namespace {

constexpr std::string_view kIdStem = "norlit-k";
constexpr std::string_view kPictureStem = "norlit-picture-";

// Blocks whose lines are not running text, or that have keeping rules of
// their own.
const std::set<std::string_view> kNotParagraphs = {
    "h1", "h2", "h3", "h4", "h5", "h6", "pre", "table", "tbody", "thead", "tfoot", "tr", "td", "th",
    "caption", "col", "colgroup", "hr", "html", "pagebreak"};
// Text that does not show as lines of the paragraph.
const std::set<std::string_view> kNotRunningText = {"svg", "math", "style", "script", "title", "textarea",
                                                    "xmp", "noembed", "noframes", "iframe", "rt", "rp"};

bool IsWordByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return !IsBlank(c) && (u & 0xc0) != 0x80;
}

fz_xml *NewText(fz_context *ctx, fz_xml *inDocument, const std::string &text)
{
    fz_xml *node = nullptr;
    const char *content = text.c_str();
    if (!TryMupdf(ctx, [&] { node = fz_dom_create_text_node(ctx, inDocument, content); }))
        return nullptr;
    return node;
}

// The link the text reads as: its nearest <a href> inside the block.
const char *LinkAround(fz_xml *text, fz_xml *block)
{
    for (fz_xml *node = fz_xml_up(text); node && node != block; node = fz_xml_up(node)) {
        if (Lower(TagOf(node)) == "a")
            return AttributeOf(node, "href");
    }
    return nullptr;
}

// The non-blank text nodes of the block in reading order, without those
// that never show as its lines.
std::vector<fz_xml *> RunningTexts(fz_xml *block)
{
    std::vector<fz_xml *> texts;
    for (fz_xml *node = fz_xml_down(block); node;) {
        if (!IsText(node) && kNotRunningText.count(Lower(TagOf(node)))) {
            node = NextAfterSubtree(node, block);
            continue;
        }
        if (IsText(node) && !IsAllBlank(fz_xml_text(node)))
            texts.push_back(node);
        node = NextInOrder(node, block);
    }
    return texts;
}

size_t FirstShown(fz_xml *text)
{
    const std::string_view content = fz_xml_text(text);
    size_t at = 0;
    while (IsBlank(content[at]))
        ++at;
    return at;
}

size_t LastShown(fz_xml *text)
{
    const std::string_view content = fz_xml_text(text);
    size_t at = content.size() - 1;
    while (IsBlank(content[at]))
        --at;
    return at;
}


} // namespace

bool ReadParagraphMark(const char *id, ParagraphMark &mark)
{
    if (!id || std::strncmp(id, kIdStem.data(), kIdStem.size()) != 0)
        return false;
    char *at = nullptr;
    mark.flags = int(std::strtol(id + kIdStem.size(), &at, 10));
    if (*at != '-' || mark.flags < 1 || mark.flags > 15)
        return false;
    mark.paragraph = int(std::strtol(at + 1, &at, 10));
    mark.letters = *at == '-' ? int(std::strtol(at + 1, nullptr, 10)) : 0;
    return true;
}

bool IsPictureMark(const char *id)
{
    return id && std::strncmp(id, kPictureStem.data(), kPictureStem.size()) == 0;
}

std::string ParagraphMarkId(const ParagraphMark &mark)
{
    std::string id = std::string(kIdStem) + std::to_string(mark.flags) + "-" + std::to_string(mark.paragraph);
    if (mark.flags & (kStartBlock | kStartWord))
        id += "-" + std::to_string(mark.letters);
    return id;
}

ParagraphMarks::ParagraphMarks(fz_context *ctx) : ctx_(ctx) {}

// Children come before their parents, so a parent knows whether anything
// below it is a block.
bool ParagraphMarks::Run(fz_xml *body)
{
    std::unordered_set<fz_xml *> holdsBlocks;
    std::vector<fz_xml *> paragraphs;
    for (fz_xml *element : ElementsInnermostFirst(body)) {
        const std::string tag = Lower(TagOf(element));
        if (tag == "img" && !MarkPicture(element))
            return false;
        if (holdsBlocks.count(element) || kNotRunningText.count(tag)) {
            if (fz_xml *parent = fz_xml_up(element))
                holdsBlocks.insert(parent);
            continue;
        }
        if (!IsBlockTag(tag))
            continue;
        if (fz_xml *parent = fz_xml_up(element))
            holdsBlocks.insert(parent);
        if (!kNotParagraphs.count(tag))
            paragraphs.push_back(element);
    }
    for (auto it = paragraphs.rbegin(); it != paragraphs.rend(); ++it) {
        if (!MarkParagraph(*it))
            return false;
    }
    return true;
}

bool ParagraphMarks::MarkPicture(fz_xml *picture)
{
    if (AttributeOf(picture, "id"))
        return true;
    return SetAttribute(ctx_, picture, "id", std::string(kPictureStem) + std::to_string(++pictures_));
}

bool ParagraphMarks::MarkParagraph(fz_xml *block)
{
    const std::vector<fz_xml *> texts = RunningTexts(block);
    if (texts.empty())
        return true;
    int letters = 0;
    for (fz_xml *text : texts) {
        for (const char *c = fz_xml_text(text); *c; ++c)
            letters += IsWordByte(*c);
    }
    const bool ownId = AttributeOf(block, "id") != nullptr;
    std::vector<Word> marks;
    if (ownId)
        marks.push_back(WordAt(texts.front(), FirstShown(texts.front()), kStartWord));
    const Word last = WordAt(texts.back(), LastShown(texts.back()), kLastWord);
    if (!marks.empty() && marks.back().text == last.text && marks.back().start == last.start)
        marks.back().flags |= kLastWord;
    else
        marks.push_back(last);
    for (const Word &word : marks) {
        if (LinkAround(word.text, block) && !EndsLink(word))
            return true;
    }
    ++paragraphs_;
    if (!ownId && !SetAttribute(ctx_, block, "id", ParagraphMarkId({paragraphs_, kStartBlock, letters})))
        return false;
    // From the last, so that the words before keep their places.
    while (!marks.empty()) {
        Word word = marks.back();
        marks.pop_back();
        if (!Wrap(word, marks, block, letters))
            return false;
    }
    return true;
}

// The word at `at` in the text, marked whole so that MuPDF shapes it as
// one. When the text holds more before it, the blank between goes into the
// mark too (kAfterBlank): MuPDF gives a blank to the element of the text
// it lies in (since 1.22) or to the word after it (before), so only inside
// the mark is the blank the mark's on every release.
ParagraphMarks::Word ParagraphMarks::WordAt(fz_xml *text, size_t at, int flags)
{
    const std::string_view content = fz_xml_text(text);
    size_t start = at;
    while (start > 0 && !IsBlank(content[start - 1]))
        --start;
    size_t end = at;
    while (end < content.size() && !IsBlank(content[end]))
        ++end;
    size_t from = start;
    if (!IsAllBlank(content.substr(0, start))) {
        flags |= kAfterBlank;
        while (IsBlank(content[from - 1]))
            --from;
    }
    return {text, from, start, end, flags};
}

// Puts the word into a mark of its own; the words before it in the same
// text then lie in the text left before the mark. In a link, the mark is a
// link of its own after it (see EndsLink).
bool ParagraphMarks::Wrap(Word &word, std::vector<Word> &before, fz_xml *block, int letters)
{
    fz_context *ctx = ctx_;
    const std::string content = fz_xml_text(word.text);
    const char *href = LinkAround(word.text, block);
    fz_xml *mark = NewElement(ctx, word.text, href ? "a" : kParagraphMarkTag);
    const size_t end = href ? content.size() : word.end;
    fz_xml *core = mark ? NewText(ctx, word.text, content.substr(word.from, end - word.from)) : nullptr;
    if (!core || !AppendChild(ctx, mark, core)
        || !SetAttribute(ctx, mark, "id", ParagraphMarkId({paragraphs_, word.flags, letters}))
        || (href && !SetAttribute(ctx, mark, "href", href)))
        return false;
    fz_xml *head = nullptr;
    if (word.from > 0) {
        head = NewText(ctx, word.text, content.substr(0, word.from));
        if (!head || !InsertBefore(ctx, word.text, head))
            return false;
    }
    fz_xml *link = fz_xml_up(word.text);
    bool placed = false;
    if (!href)
        placed = InsertBefore(ctx, word.text, mark);
    else if (fz_xml *next = fz_xml_next(link))
        placed = InsertBefore(ctx, next, mark);
    else
        placed = AppendChild(ctx, fz_xml_up(link), mark);
    if (!placed)
        return false;
    if (end < content.size()) {
        fz_xml *tail = NewText(ctx, word.text, content.substr(end));
        if (!tail || !InsertBefore(ctx, word.text, tail))
            return false;
    }
    Detach(ctx, word.text);
    for (Word &earlier : before) {
        if (earlier.text == word.text)
            earlier.text = head;
    }
    return true;
}

// A word in a link can be marked when it ends the text of the link (a
// link of its own, as the page's links are, see PagePreparer) with only
// blanks after it: its mark is then a link after that one, to the same
// place. A link inside a link would end the outer one when MuPDF reads the
// page.
bool ParagraphMarks::EndsLink(const Word &word)
{
    fz_xml *link = fz_xml_up(word.text);
    if (!link || Lower(TagOf(link)) != "a" || !AttributeOf(link, "href") || fz_xml_next(word.text))
        return false;
    return IsAllBlank(std::string_view(fz_xml_text(word.text)).substr(word.end));
}
