#pragma once

#include "HtmlTokenizer.h"
#include "ResourceResolver.h"
#include "TableOfContents.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct PageMeta {
    std::string title;
    std::string author;                    // the first author
    std::optional<std::string> coverFile;  // picture opening the page on its own
    std::vector<std::string> moreAuthors {};  // the others, in order
    std::string description {};
    std::vector<std::string> subjects {};
    std::string language {};
    std::vector<TocEntry> toc {};             // targets as the book names them
    std::string replicaFile {};               // the PDF of a Print Replica book, beside the page
};

// The page of a Print Replica book names the PDF it carries in its head,
// where only this program writes, for the renderer to pass it through:
//   <meta name="mobi2html-replica" content="FILE.pdf">

// The page carries the book's table of contents in its head, for the
// renderer, which turns it into bookmarks. It is a comment, so nothing
// prints it, and it comes first in the head, right after the character set,
// where nothing of the book can be (the page holds no other comment):
//   <!--mobi2html-toc
//   LEVEL<TAB>#ANCHOR<TAB>LABEL
//   -->
// one line per entry in reading order, LEVEL 1 at the top. The anchor is
// empty when the entry's target is not in the page. Anchor and label are
// written as in an attribute value (&amp; &lt; &gt; &quot; and &#N; for
// control characters), so the comment cannot end early.

// Merges the book's text parts, in reading order, into one printable page:
// links between parts become in-page anchors, resources point at the written
// files, remote resources go, Kindle-only markup becomes printable.
class PageAssembler {
public:
    explicit PageAssembler(ResourceResolver &resolver);

    // `html` is UTF-8 text.
    void AddPart(size_t uid, std::string html);
    std::string Build(const PageMeta &meta);

private:
    struct Part {
        size_t uid = 0;
        std::string html;
        std::vector<HtmlToken> tokens;
        std::map<std::string, std::string> ids;  // the book's id -> id in the page
        std::map<std::string, size_t> lastEndTag;  // element -> index of its last end tag
        bool headEnds = false;
    };
    struct PartState {
        size_t index = 0;
        bool inHead = false;
        bool inStyle = false;
        std::string skipUntil;  // element whose content is being dropped
    };

    void CollectIds(Part &part);
    std::string UniqueId(const std::string &wanted, size_t partIndex);
    void WritePart(size_t index);
    void WritePartStart(const Part &part);
    void HandleStartTag(const HtmlToken &token, size_t tokenIndex, PartState &state);
    void HandleEndTag(const HtmlToken &token, PartState &state);
    void HandleText(const HtmlToken &token, const PartState &state);
    void IncludeStyleSheet(const HtmlToken &link);
    std::vector<HtmlAttribute> RewriteAttributes(const HtmlToken &token, size_t partIndex);
    bool RewriteAttribute(const HtmlToken &token, HtmlAttribute &attribute, size_t partIndex);
    std::optional<std::string> RewriteLink(const std::string &value, size_t partIndex) const;
    std::optional<std::string> InBookLink(const std::string &link, size_t partIndex) const;
    size_t PreferredLink(const HtmlToken &token, size_t partIndex) const;
    std::string Anchor(size_t partIndex, const std::string &fragment) const;
    std::optional<std::string> FindAnchor(size_t partIndex, const std::string &fragment) const;
    std::string TableOfContents(const std::vector<TocEntry> &toc) const;
    void NotePicture(const std::string &file);
    static void MarkAsCover(std::vector<HtmlAttribute> &attributes);
    std::string Head(const PageMeta &meta) const;

    ResourceResolver &resolver_;
    std::vector<Part> parts_;
    std::map<size_t, size_t> partIndexByUid_;
    std::map<std::string, std::string> firstIds_;  // the book's id -> id in the first part holding it
    std::set<std::string> usedIds_;
    std::set<std::string> includedSheets_;
    std::string css_;
    std::string body_;
    std::string coverFile_;
    bool sawText_ = false;
    bool coverInText_ = false;
};
