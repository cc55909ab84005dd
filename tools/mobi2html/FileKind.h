#pragma once

#include <string>
#include <string_view>

enum class FileCategory { Picture, Font, Other };

struct FileKind {
    FileCategory category = FileCategory::Other;
    std::string extension;  // without dot; empty for Other
};

// Tells the real type of a resource from its first bytes, never from its name.
FileKind DetectFileKind(std::string_view data);
