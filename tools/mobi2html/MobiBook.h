#pragma once

#include "Outcome.h"
#include "TableOfContents.h"
#include "TextEncoding.h"

#include <mobi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct BookPart {
    size_t uid = 0;
    std::string_view data;
};

// A loaded and parsed book: the text parts in reading order, the style and
// picture resources, and the metadata; or, for a Print Replica book, the PDF
// it carries and the metadata. Encrypted books are refused, never decrypted.
class MobiBook {
public:
    MobiBook() = default;
    ~MobiBook();
    MobiBook(const MobiBook &) = delete;
    MobiBook &operator=(const MobiBook &) = delete;

    Outcome Load(const std::string &path);

    std::vector<BookPart> TextParts() const;
    // The printed book that a Print Replica book carries, a whole PDF;
    // nothing for any other book.
    std::optional<std::string_view> ReplicaPdf() const;
    std::optional<std::string_view> Resource(size_t uid) const;
    std::optional<std::string_view> Flow(size_t uid) const;
    // Number to add to a resourceNNNNN name that libmobi made from an image
    // index, for the old books whose resources it numbers by record.
    size_t ResourceNumberBase() const;

    // The title record, else the full name in the header; empty when the
    // book names neither.
    std::string Title() const;
    // The Palm database's name, a title of at most 31 bytes.
    std::string DatabaseName() const;
    // Every author the book names, in order (one EXTH creator record each).
    std::vector<std::string> Authors() const;
    std::string Description() const;
    std::vector<std::string> Subjects() const;
    std::string Language() const;
    // The table of contents from the book's NCX index, targets naming the
    // text parts ("part00002.html#id"), labels in UTF-8.
    std::vector<TocEntry> TableOfContents() const;
    std::optional<size_t> CoverResource() const;
    LegacyEncoding Encoding() const;

private:
    Outcome LoadAndParse(FILE *file, bool useKf8, bool resolveLinks);
    std::vector<std::string> ExthStrings(MOBIExthTag tag) const;
    Outcome LoadFrom(FILE *file, bool useKf8);
    Outcome Parse(bool resolveLinks);
    Outcome RebuildText(const std::vector<uint64_t> &moreTargets);
    Outcome ReadReplica();
    void Release();

    MOBIData *data_ = nullptr;
    MOBIRawml *rawml_ = nullptr;
    std::optional<std::string> rebuiltText_;
    std::optional<std::vector<TocEntry>> oldFormatToc_;
    std::optional<std::string> replicaPdf_;
};
