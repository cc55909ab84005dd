/*
 * Reads the header and the record list straight from the file, and refuses the book unless its
 * record offsets lie inside the file and never step backwards. The steps build on each other: the
 * type test needs a full header, the header gives the count, and the count sizes the list.
 */
#include "DatabaseCheck.h"

#include "BigEndian.h"
#include "KindleFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr long long kHeaderSize = 78;
constexpr long long kRecordEntrySize = 8;

// A short read counts as failure, so buffer may be used only when this returns true.
bool ReadAt(FILE *file, long long offset, unsigned char *buffer, size_t size)
{
    return std::fseek(file, long(offset), SEEK_SET) == 0 && std::fread(buffer, 1, size, file) == size;
}

// Topaz and KFX books are named as what they are; anything else is no book.
Outcome NotABook(FILE *file, long long fileSize)
{
    unsigned char head[kKindleFormatBytes] = {};
    // A file shorter than the buffer is read up to its own size, as asking for more would fail.
    const size_t size = size_t(std::min<long long>(fileSize, sizeof head));
    const std::string reason = ReadAt(file, 0, head, size)
        ? UnsupportedFormatReason(DetectKindleFormat({reinterpret_cast<const char *>(head), size}))
        : std::string();
    return Outcome::Failure(reason.empty() ? "not a Mobipocket book" : reason);
}

} // namespace

Outcome CheckDatabaseHeader(FILE *file, long long fileSize)
{
    unsigned char header[kHeaderSize];
    if (fileSize < kHeaderSize || !ReadAt(file, 0, header, sizeof header))
        return NotABook(file, fileSize);
    const std::string_view head(reinterpret_cast<const char *>(header), sizeof header);
    if (DetectKindleFormat(head) != KindleFormat::Mobipocket)
        return NotABook(file, fileSize);
    // The count is big-endian: bytes 0x01 and 0x2C give 256 + 44 = 300. Two bytes cap it at 65535,
    // so the list never exceeds 524280 bytes.
    const long long count = static_cast<long long>(header[76]) << 8 | header[77];
    if (count == 0)
        return Outcome::Failure("corrupt book: it holds no records");
    const long long listEnd = kHeaderSize + count * kRecordEntrySize;
    std::vector<unsigned char> list(size_t(count * kRecordEntrySize));
    if (listEnd > fileSize || !ReadAt(file, kHeaderSize, list.data(), list.size()))
        return Outcome::Failure("corrupt book: its record list is cut short");
    // The first record may start right where the list ends: with two records, at 78 + 2 * 8 = 94.
    // Equal neighbouring offsets pass too.
    long long previous = listEnd;
    for (long long i = 0; i < count; ++i) {
        const long long offset = Big32(&list[size_t(i * kRecordEntrySize)]);
        if (offset >= fileSize)
            return Outcome::Failure("corrupt book: a record lies beyond the end of the file");
        if (offset < previous)
            return Outcome::Failure("corrupt book: its record offsets are out of order");
        previous = offset;
    }
    return Outcome::Success();
}
