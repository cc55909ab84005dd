#include "MobiBook.h"

#include "BigEndian.h"
#include "DatabaseCheck.h"
#include "LibmobiGuards.h"
#include "NcxIndex.h"
#include "OldLinks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

namespace {

struct FileCloser {
    FILE *file;
    ~FileCloser()
    {
        if (file)
            std::fclose(file);
    }
};

std::string TakeString(char *text)
{
    if (!text)
        return {};
    std::string copy(text);
    std::free(text);
    return copy;
}

std::optional<std::string_view> FindPart(const MOBIPart *part, size_t uid)
{
    for (; part; part = part->next) {
        if (part->uid == uid)
            return std::string_view(reinterpret_cast<const char *>(part->data), part->size);
    }
    return std::nullopt;
}

Outcome ParseFailure(MOBI_RET ret)
{
    switch (ret) {
    case MOBI_FILE_ENCRYPTED:
    case MOBI_DRM_KEYNOTFOUND:
    case MOBI_DRM_PIDINV:
    case MOBI_DRM_UNSUPPORTED:
    case MOBI_DRM_EXPIRED:
        return Outcome::Failure("DRM-protected");
    case MOBI_FILE_UNSUPPORTED:
        return Outcome::Failure("unsupported kind of Mobipocket book");
    // Within the process's memory cap a failed allocation in libmobi comes
    // from a size field that no real book holds.
    case MOBI_MALLOC_FAILED:
        return Outcome::Failure("corrupt book: it declares impossible sizes");
    default:
        return Outcome::Failure("corrupt book: its text cannot be read");
    }
}

bool IsBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool HasPalmDatabaseOfBook(const MOBIData *m)
{
    return m && m->ph
           && ((std::strcmp(m->ph->type, "BOOK") == 0 && std::strcmp(m->ph->creator, "MOBI") == 0)
               || (std::strcmp(m->ph->type, "TEXt") == 0 && std::strcmp(m->ph->creator, "REAd") == 0));
}

} // namespace

MobiBook::~MobiBook()
{
    Release();
}

void MobiBook::Release()
{
    if (rawml_)
        mobi_free_rawml(rawml_);
    if (data_)
        mobi_free(data_);
    rawml_ = nullptr;
    data_ = nullptr;
    rebuiltText_.reset();
    oldFormatToc_.reset();
    replicaPdf_.reset();
}

Outcome MobiBook::Load(const std::string &path)
{
    FileCloser input{std::fopen(path.c_str(), "rb")};
    if (!input.file)
        return Outcome::Failure(std::string("cannot open the book: ") + std::strerror(errno));
    struct stat info {};
    // A FIFO or a device would block or never end.
    if (fstat(fileno(input.file), &info) != 0 || !S_ISREG(info.st_mode))
        return Outcome::Failure("the book is not a regular file");
    if (info.st_size == 0)
        return Outcome::Failure("not a Mobipocket book (empty file)");
    const Outcome header = CheckDatabaseHeader(input.file, info.st_size);
    if (!header.ok)
        return header;

    const Outcome first = LoadAndParse(input.file, true, true);
    if (first.ok || first.error.rfind("corrupt book", 0) != 0 || !data_)
        return first;
    // A hybrid book whose version 8 part is damaged may still read as version
    // 7; a book whose links libmobi cannot resolve still reads without them.
    std::vector<std::pair<bool, bool>> fallbacks{{true, false}};
    if (mobi_is_hybrid(data_))
        fallbacks = {{false, true}, {true, false}, {false, false}};
    for (const auto &[useKf8, resolveLinks] : fallbacks) {
        if (LoadAndParse(input.file, useKf8, resolveLinks).ok)
            return Outcome::Success();
    }
    return first;
}

Outcome MobiBook::LoadAndParse(FILE *file, bool useKf8, bool resolveLinks)
{
    const Outcome loaded = LoadFrom(file, useKf8);
    if (!loaded.ok)
        return loaded;
    // libmobi would treat the carried PDF as text (resolving "links" in it).
    return mobi_is_replica(data_) ? ReadReplica() : Parse(resolveLinks);
}

Outcome MobiBook::LoadFrom(FILE *file, bool useKf8)
{
    Release();
    data_ = mobi_init();
    if (!data_)
        return Outcome::Failure("out of memory");
    data_->use_kf8 = useKf8;
    std::rewind(file);
    const MOBI_RET ret = mobi_load_file(data_, file);
    if (!HasPalmDatabaseOfBook(data_))
        return Outcome::Failure("not a Mobipocket book");
    if (ret != MOBI_SUCCESS)
        return Outcome::Failure("corrupt book: its header cannot be read");
    if (mobi_is_encrypted(data_))
        return Outcome::Failure("DRM-protected");
    if (!HuffmanTableIsSound(data_))
        return Outcome::Failure("corrupt book: its compression table is damaged");
    DropEmptyMetadata(data_);
    return Outcome::Success();
}

Outcome MobiBook::Parse(bool resolveLinks)
{
    // The table of contents is read here before libmobi walks it, since
    // libmobi follows the index as it stands and a cycle in it never ends.
    // An old book's table of contents is made here, from its parents and
    // children, and its text gets anchors for it; libmobi gives it no levels
    // unless the levels the entries state agree with the tree.
    const std::optional<NcxIndex> ncx = ReadNcxIndex(data_);
    const bool oldFormat = !mobi_is_kf8(data_);
    const bool libmobiToc = ncx && !oldFormat && NcxIsWalkable(*ncx);
    std::vector<uint64_t> tocTargets;
    if (ncx && oldFormat) {
        oldFormatToc_ = OldFormatTableOfContents(*ncx);
        tocTargets = NcxTargets(*ncx);
        resolveLinks = false;
    }
    struct Attempt {
        bool tableOfContents;
        bool dictionary;
    };
    // Later tries leave out the indexes the text does not need: first the
    // dictionary's, then the table of contents.
    const Attempt attempts[] = {{libmobiToc, true}, {libmobiToc, false}, {false, false}};
    MOBI_RET ret = MOBI_ERROR;
    for (const Attempt &attempt : attempts) {
        if (rawml_)
            mobi_free_rawml(rawml_);
        rawml_ = mobi_init_rawml(data_);
        if (!rawml_)
            return Outcome::Failure("out of memory");
        ret = mobi_parse_rawml_opt(rawml_, data_, attempt.tableOfContents, attempt.dictionary, resolveLinks);
        if (ret == MOBI_SUCCESS || ret == MOBI_FILE_ENCRYPTED)
            break;
    }
    if (ret != MOBI_SUCCESS)
        return ParseFailure(ret);
    if (!rawml_->markup)
        return Outcome::Failure("corrupt book: it holds no text");
    if (!resolveLinks && !mobi_is_rawml_kf8(rawml_))
        return RebuildText(tocTargets);
    return Outcome::Success();
}

// For an old book read without libmobi's link resolution: the undecoded
// text with its links resolved here.
Outcome MobiBook::RebuildText(const std::vector<uint64_t> &moreTargets)
{
    const size_t maxSize = mobi_get_text_maxsize(data_);
    if (maxSize == MOBI_NOTSET)
        return Outcome::Failure("corrupt book: its text cannot be read");
    // Left unfilled: the size is the header's claim, which may be far more
    // than the text.
    const auto text = std::make_unique_for_overwrite<char[]>(maxSize + 1);
    size_t length = maxSize;
    if (mobi_get_rawml(data_, text.get(), &length) != MOBI_SUCCESS || length > maxSize)
        return Outcome::Failure("corrupt book: its text cannot be read");
    rebuiltText_ = RebuildOldLinks(std::string_view(text.get(), length), moreTargets);
    return Outcome::Success();
}

// A Print Replica book's text records hold, after a "%MOP" header, tables
// of sections: the number of tables, each table's number of sections, then
// each section's offset (from the start of the text) and length. The first
// section of the first table is the printed book as a PDF.
Outcome MobiBook::ReadReplica()
{
    const size_t maxSize = mobi_get_text_maxsize(data_);
    if (maxSize == MOBI_NOTSET)
        return Outcome::Failure("damaged Print Replica book: its pages cannot be read");
    std::string text(maxSize, '\0');
    size_t length = maxSize;
    if (mobi_get_rawml(data_, text.data(), &length) != MOBI_SUCCESS || length > maxSize)
        return Outcome::Failure("damaged Print Replica book: its pages cannot be read");
    text.resize(length);
    const auto field = [&text](size_t at) {
        return Big32(reinterpret_cast<const unsigned char *>(text.data()) + at);
    };
    const size_t tables = length >= 12 ? field(4) : 0;
    if (tables == 0 || tables > (length - 8) / 4 || field(8) == 0)
        return Outcome::Failure("damaged Print Replica book: it names no pages");
    const size_t index = 8 + 4 * tables;
    if (index + 8 > length)
        return Outcome::Failure("damaged Print Replica book: it names no pages");
    const size_t offset = field(index);
    const size_t size = field(index + 4);
    if (offset > length || size > length - offset)
        return Outcome::Failure("damaged Print Replica book: its pages are cut short");
    text.resize(offset + size);
    text.erase(0, offset);
    // A PDF may have a few bytes before its header, never more than 1 KB.
    if (text.substr(0, 1024).find("%PDF-") == std::string::npos)
        return Outcome::Failure("damaged Print Replica book: its pages are not a PDF");
    replicaPdf_ = std::move(text);
    return Outcome::Success();
}

std::optional<std::string_view> MobiBook::ReplicaPdf() const
{
    if (!replicaPdf_)
        return std::nullopt;
    return std::string_view(*replicaPdf_);
}

std::vector<BookPart> MobiBook::TextParts() const
{
    std::vector<BookPart> parts;
    if (rebuiltText_)
        return {{0, *rebuiltText_}};
    for (const MOBIPart *part = rawml_ ? rawml_->markup : nullptr; part; part = part->next) {
        if (part->type == T_HTML)
            parts.push_back({part->uid, {reinterpret_cast<const char *>(part->data), part->size}});
    }
    return parts;
}

std::optional<std::string_view> MobiBook::Resource(size_t uid) const
{
    return rawml_ ? FindPart(rawml_->resources, uid) : std::nullopt;
}

std::optional<std::string_view> MobiBook::Flow(size_t uid) const
{
    return rawml_ ? FindPart(rawml_->flow, uid) : std::nullopt;
}

size_t MobiBook::ResourceNumberBase() const
{
    if (!data_ || mobi_get_first_resource_record(data_) != MOBI_NOTSET || !data_->rh)
        return 0;
    return size_t(data_->rh->text_record_count) + 1;
}

std::string MobiBook::Title() const
{
    // A blank title record is no title: the full name stands in.
    const std::vector<std::string> titles = ExthStrings(EXTH_UPDATEDTITLE);
    if (!titles.empty() && !IsBlank(titles.front()))
        return titles.front();
    std::string title;
    if (data_ && data_->mh && data_->mh->full_name)
        title = data_->mh->full_name;
    return IsBlank(title) ? std::string() : EnsureUtf8(title, Encoding());
}

std::string MobiBook::DatabaseName() const
{
    if (!data_ || !data_->ph)
        return {};
    // The database name spells blanks as underscores.
    std::string name = data_->ph->name;
    std::replace(name.begin(), name.end(), '_', ' ');
    return IsBlank(name) ? std::string() : EnsureUtf8(name, Encoding());
}

std::vector<std::string> MobiBook::ExthStrings(MOBIExthTag tag) const
{
    std::vector<std::string> values;
    for (const MOBIExthHeader *record = data_ ? data_->eh : nullptr; record; record = record->next) {
        if (record->tag != uint32_t(tag) || !record->data || record->size == 0)
            continue;
        std::string value = EnsureUtf8({static_cast<const char *>(record->data), record->size}, Encoding());
        const size_t end = value.find_last_not_of(" \t\r\n");
        value.erase(end == std::string::npos ? 0 : end + 1);
        if (!value.empty())
            values.push_back(std::move(value));
    }
    return values;
}

std::vector<std::string> MobiBook::Authors() const
{
    return ExthStrings(EXTH_AUTHOR);
}

std::string MobiBook::Description() const
{
    const std::vector<std::string> descriptions = ExthStrings(EXTH_DESCRIPTION);
    return descriptions.empty() ? std::string() : descriptions.front();
}

std::vector<std::string> MobiBook::Subjects() const
{
    return ExthStrings(EXTH_SUBJECT);
}

std::string MobiBook::Language() const
{
    return EnsureUtf8(TakeString(mobi_meta_get_language(data_)), Encoding());
}

std::vector<TocEntry> MobiBook::TableOfContents() const
{
    if (oldFormatToc_)
        return *oldFormatToc_;
    for (const MOBIPart *part = rawml_ ? rawml_->resources : nullptr; part; part = part->next) {
        if (part->type == T_NCX && part->data && part->size)
            return ReadNcx(EnsureUtf8({reinterpret_cast<const char *>(part->data), part->size}, Encoding()));
    }
    return {};
}

std::optional<size_t> MobiBook::CoverResource() const
{
    const MOBIExthHeader *cover = mobi_get_exthrecord_by_tag(data_, EXTH_COVEROFFSET);
    if (!cover || !cover->data || cover->size == 0)
        return std::nullopt;
    const uint32_t offset = mobi_decode_exthvalue(static_cast<const unsigned char *>(cover->data),
                                                  cover->size);
    if (offset == MOBI_NOTSET)
        return std::nullopt;
    return offset;
}

LegacyEncoding MobiBook::Encoding() const
{
    if (data_ && data_->mh && data_->mh->text_encoding && *data_->mh->text_encoding == MOBI_UTF8)
        return LegacyEncoding::None;
    return LegacyEncoding::Cp1252;
}
