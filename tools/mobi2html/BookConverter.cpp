#include "BookConverter.h"

#include "FileOutput.h"
#include "MobiBook.h"
#include "PageAssembler.h"
#include "PictureSize.h"
#include "ResourceCatalog.h"

#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <vector>

namespace {

bool IsSameFile(const std::string &a, const std::string &b)
{
    struct stat first {}, second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string BuildPage(const MobiBook &book, ResourceCatalog &catalog, const std::string &bookPath)
{
    PageAssembler assembler(catalog);
    for (const BookPart &part : book.TextParts())
        assembler.AddPart(part.uid, EnsureUtf8(part.data, book.Encoding()));
    PageMeta meta;
    meta.title = book.Title();
    if (meta.title.empty())
        meta.title = std::filesystem::path(bookPath).stem().string();
    meta.author = book.Author();
    if (const auto cover = book.CoverResource())
        meta.coverFile = catalog.PictureFile(*cover);
    return assembler.Build(meta);
}

// Writes the pictures, then the page; on failure removes what it wrote.
Outcome WriteOutput(const std::string &bookPath, const std::string &folder, const std::string &pageName,
                    const std::vector<OutputFile> &files, const std::string &page)
{
    std::vector<std::string> written;
    Outcome outcome = Outcome::Success();
    for (const OutputFile &file : files) {
        if (IsSameFile(bookPath, folder + "/" + file.name))
            outcome = Outcome::Failure("the output would replace the book");
        else
            outcome = WriteFileAtomically(folder, file.name, file.data);
        if (!outcome.ok)
            break;
        written.push_back(file.name);
    }
    if (outcome.ok && IsSameFile(bookPath, folder + "/" + pageName))
        outcome = Outcome::Failure("the page would replace the book");
    if (outcome.ok)
        outcome = WriteFileAtomically(folder, pageName, page);
    if (!outcome.ok) {
        for (const std::string &name : written)
            RemoveFile(folder, name);
    }
    return outcome;
}

std::string LeftOutNote(size_t count)
{
    return "left out " + std::to_string(count) + (count == 1 ? " picture" : " pictures")
           + " too large to print (over " + std::to_string(kPicturePixelBudget / 1'000'000) + " million pixels)";
}

} // namespace

std::string PageFileName(const std::string &bookPath)
{
    return std::filesystem::path(bookPath).filename().replace_extension(".html").string();
}

Outcome ConvertBook(const std::string &bookPath, const std::string &folder, std::string &note)
{
    MobiBook book;
    Outcome outcome = book.Load(bookPath);
    if (!outcome.ok)
        return outcome;
    ResourceCatalog catalog(book);
    const std::string page = BuildPage(book, catalog, bookPath);
    outcome = MakeFolder(folder);
    if (!outcome.ok)
        return outcome;
    outcome = WriteOutput(bookPath, folder, PageFileName(bookPath), catalog.Files(), page);
    if (outcome.ok && catalog.PicturesLeftOut() > 0)
        note = LeftOutNote(catalog.PicturesLeftOut());
    return outcome;
}
