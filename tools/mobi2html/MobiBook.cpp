#include "MobiBook.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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
    case MOBI_MALLOC_FAILED:
        return Outcome::Failure("out of memory");
    case MOBI_FILE_UNSUPPORTED:
        return Outcome::Failure("unsupported kind of Mobipocket book");
    default:
        return Outcome::Failure("corrupt text records");
    }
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

    Outcome loaded = LoadFrom(input.file, true);
    if (!loaded.ok)
        return loaded;
    Outcome parsed = Parse();
    if (parsed.ok || parsed.error == "DRM-protected" || !mobi_is_hybrid(data_))
        return parsed;
    // A hybrid book whose version 8 part is damaged may still read as version 7.
    if (!LoadFrom(input.file, false).ok || !Parse().ok)
        return parsed;
    return Outcome::Success();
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
    if (ret == MOBI_MALLOC_FAILED)
        return Outcome::Failure("out of memory");
    if (!HasPalmDatabaseOfBook(data_))
        return Outcome::Failure("not a Mobipocket book");
    if (ret != MOBI_SUCCESS)
        return Outcome::Failure("corrupt or truncated book");
    if (mobi_is_encrypted(data_))
        return Outcome::Failure("DRM-protected");
    if (mobi_is_replica(data_))
        return Outcome::Failure("unsupported kind of Mobipocket book (Print Replica)");
    return Outcome::Success();
}

Outcome MobiBook::Parse()
{
    struct Attempt {
        bool tableOfContents;
        bool dictionary;
    };
    // Later tries leave out the indexes the text does not need: first the
    // dictionary's, then the table of contents.
    constexpr Attempt kAttempts[] = {{true, true}, {true, false}, {false, false}};
    MOBI_RET ret = MOBI_ERROR;
    for (const Attempt &attempt : kAttempts) {
        if (rawml_)
            mobi_free_rawml(rawml_);
        rawml_ = mobi_init_rawml(data_);
        if (!rawml_)
            return Outcome::Failure("out of memory");
        ret = mobi_parse_rawml_opt(rawml_, data_, attempt.tableOfContents, attempt.dictionary, true);
        if (ret == MOBI_SUCCESS || ret == MOBI_MALLOC_FAILED || ret == MOBI_FILE_ENCRYPTED)
            break;
    }
    if (ret != MOBI_SUCCESS)
        return ParseFailure(ret);
    if (!rawml_->markup)
        return Outcome::Failure("corrupt text records (no text)");
    return Outcome::Success();
}

std::vector<BookPart> MobiBook::TextParts() const
{
    std::vector<BookPart> parts;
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
    std::string title = TakeString(mobi_meta_get_title(data_));
    if (title.empty() && data_ && data_->ph)
        title = data_->ph->name;
    return EnsureUtf8(title, Encoding());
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

std::optional<std::string_view> MobiBook::TableOfContents() const
{
    for (const MOBIPart *part = rawml_ ? rawml_->resources : nullptr; part; part = part->next) {
        if (part->type == T_NCX && part->data && part->size)
            return std::string_view(reinterpret_cast<const char *>(part->data), part->size);
    }
    return std::nullopt;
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
