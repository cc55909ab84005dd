#pragma once

#include "ResourceResolver.h"

#include <map>
#include <set>
#include <vector>

class MobiBook;
struct FileKind;

struct OutputFile {
    std::string name;
    std::string_view data;
};

// Resolves libmobi's resourceNNNNN / flowNNNNN names against the book and
// collects the files the page uses, named by their real type.
class ResourceCatalog : public ResourceResolver {
public:
    explicit ResourceCatalog(const MobiBook &book);

    std::optional<std::string> FileFor(std::string_view reference, ResourceUse use) override;
    std::optional<std::string_view> StyleSheet(std::string_view reference) override;

    std::optional<std::string> PictureFile(size_t resourceUid);
    const std::vector<OutputFile> &Files() const { return files_; }
    // Pictures the page was to show but does not, being too large to print.
    size_t PicturesLeftOut() const { return leftOut_.size(); }

private:
    bool Printable(const FileKind &kind, std::string_view prefix, size_t number, std::string_view data);
    std::optional<std::string> Use(std::string_view prefix, size_t number, std::string_view data,
                                   ResourceUse use);

    const MobiBook &book_;
    std::vector<OutputFile> files_;
    std::map<std::string, size_t> fileIndex_;
    std::set<std::string> leftOut_;
};

struct NumberedName {
    std::string_view prefix;  // "resource" or "flow"
    size_t number = 0;
    std::string_view extension;
};

// Reads names such as "resource00003.jpg" or "../flow00002.css?x" as libmobi
// writes them, and the book's own kindle:embed:0004 and kindle:flow:0002.
std::optional<NumberedName> ParseNumberedName(std::string_view reference);
