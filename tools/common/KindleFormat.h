#pragma once

#include <string>
#include <string_view>

// What a Kindle file is, told from its first bytes, never from its name.
enum class KindleFormat {
    Mobipocket, // a Palm database of the Mobipocket family (BOOKMOBI or TEXtREAd)
    Topaz,      // "TPZ" and a digit
    Kfx,        // a KFX container ("CONT" and its version), or one wrapped in DRM
    Other,
};

// How many bytes from the start of a file DetectKindleFormat looks at.
constexpr size_t kKindleFormatBytes = 68;

KindleFormat DetectKindleFormat(std::string_view head);

// Why a book of a format libmobi cannot read is refused, naming the format;
// empty for the Mobipocket family and for files that are no Kindle book.
std::string UnsupportedFormatReason(KindleFormat format);
