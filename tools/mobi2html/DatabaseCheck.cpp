#include "DatabaseCheck.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr long long kHeaderSize = 78;
constexpr long long kRecordEntrySize = 8;

uint32_t Big32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool ReadAt(FILE *file, long long offset, unsigned char *buffer, size_t size)
{
    return std::fseek(file, long(offset), SEEK_SET) == 0 && std::fread(buffer, 1, size, file) == size;
}

bool IsBookType(const unsigned char *header)
{
    return std::memcmp(header + 60, "BOOKMOBI", 8) == 0 || std::memcmp(header + 60, "TEXtREAd", 8) == 0;
}

} // namespace

Outcome CheckDatabaseHeader(FILE *file, long long fileSize)
{
    unsigned char header[kHeaderSize];
    if (fileSize < kHeaderSize || !ReadAt(file, 0, header, sizeof header) || !IsBookType(header))
        return Outcome::Failure("not a Mobipocket book");
    const long long count = static_cast<long long>(header[76]) << 8 | header[77];
    if (count == 0)
        return Outcome::Failure("corrupt book: it holds no records");
    const long long listEnd = kHeaderSize + count * kRecordEntrySize;
    std::vector<unsigned char> list(size_t(count * kRecordEntrySize));
    if (listEnd > fileSize || !ReadAt(file, kHeaderSize, list.data(), list.size()))
        return Outcome::Failure("corrupt book: its record list is cut short");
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
