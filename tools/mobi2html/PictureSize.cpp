/*
 * Reads a picture's width and height from its leading bytes and decides whether it stays within
 * the pixel budget. The signature picks one parser per format, and each passes its result through
 * one check that refuses a zero side. The byte helpers do no bounds checking, so a parser must
 * test the data's length before it calls them. JPEG and GIF are walked block by block because
 * their sizes have no fixed place; the other formats are read at fixed offsets.
 */
#include "PictureSize.h"

#include <algorithm>

namespace {

using namespace std::string_view_literals;

uint32_t Byte(std::string_view data, size_t at)
{
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, and the
    // unsigned result lets the callers shift into the top bit.
    return static_cast<unsigned char>(data[at]);
}

uint32_t Big16(std::string_view data, size_t at)
{
    return Byte(data, at) << 8 | Byte(data, at + 1);
}

uint32_t Big32(std::string_view data, size_t at)
{
    return Big16(data, at) << 16 | Big16(data, at + 2);
}

uint32_t Little16(std::string_view data, size_t at)
{
    return Byte(data, at) | Byte(data, at + 1) << 8;
}

uint32_t Little24(std::string_view data, size_t at)
{
    return Little16(data, at) | Byte(data, at + 2) << 16;
}

uint32_t Little32(std::string_view data, size_t at)
{
    return Little16(data, at) | Little16(data, at + 2) << 16;
}

std::optional<PictureSize> Sized(uint64_t width, uint64_t height)
{
    // A zero side counts as unreadable. The scaling flag starts out false, and only the JPEG
    // parser sets it.
    if (width == 0 || height == 0)
        return std::nullopt;
    return PictureSize{width, height, false};
}

std::optional<PictureSize> PngSize(std::string_view data)
{
    // The eight signature bytes and a four-byte chunk length come before the chunk type at 12;
    // width and height follow it and end at byte 24.
    if (data.size() < 24 || data.substr(12, 4) != "IHDR"sv)
        return std::nullopt;
    return Sized(Big32(data, 16), Big32(data, 20));
}

bool IsFrameMarker(uint32_t marker)
{
    // C4, C8 and CC lie in the range but start no frame: they are the Huffman tables, a reserved
    // code and the arithmetic coding table.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the markers up to the frame header, as a decoder does.
std::optional<PictureSize> JpegSize(std::string_view data)
{
    size_t pos = 2;
    while (pos + 1 < data.size()) {
        if (Byte(data, pos) != 0xFF)
            return std::nullopt;
        // A marker may be preceded by any number of 0xFF fill bytes; this stops at the last one.
        while (pos + 1 < data.size() && Byte(data, pos + 1) == 0xFF)
            ++pos;
        if (pos + 1 >= data.size())
            return std::nullopt;
        const uint32_t marker = Byte(data, pos + 1);
        pos += 2;
        // These markers stand alone, with no length after them, so reading one would misplace the
        // walk.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        // Image data or the end of the picture came before any frame header, so there is no size
        // to find.
        if (marker == 0xD9 || marker == 0xDA || pos + 2 > data.size())
            return std::nullopt;
        const uint32_t length = Big16(data, pos);
        if (length < 2)
            return std::nullopt;
        if (IsFrameMarker(marker)) {
            // Length (2 bytes), precision (1), height (2) and width (2) make seven; height comes
            // before width.
            if (pos + 7 > data.size())
                return std::nullopt;
            auto size = Sized(Big16(data, pos + 5), Big16(data, pos + 3));
            if (size)
                size->scalesWhileDecoding = true;
            return size;
        }
        // The length counts its own two bytes: a first segment of length 16 moves from 4 to 20,
        // the next marker. Lengths under 2 were refused above, so the walk always advances.
        pos += length;
    }
    return std::nullopt;
}

// Returns the position after the zero byte that ends a chain of length-prefixed blocks: 03 a b c
// 00 at 20 gives 25. A chain cut short gives the end of the data, which also ends the caller's
// loop.
size_t SkipSubBlocks(std::string_view data, size_t pos)
{
    while (pos < data.size()) {
        const size_t size = Byte(data, pos);
        pos += 1 + size;
        if (size == 0)
            return pos;
    }
    return data.size();
}

std::optional<PictureSize> GifSize(std::string_view data)
{
    if (data.size() < 13)
        return std::nullopt;
    uint64_t width = Little16(data, 6);
    uint64_t height = Little16(data, 8);
    const uint32_t flags = Byte(data, 10);
    // Signature and screen descriptor take 13 bytes, then comes the optional global colour table
    // of three bytes a colour: with the low bits at 7, 3 * 256 = 768 bytes.
    size_t pos = 13 + ((flags & 0x80) ? 3 * (size_t(2) << (flags & 7)) : 0);
    bool frame = false;
    while (pos < data.size()) {
        const uint32_t block = Byte(data, pos);
        if (block == 0x21 && pos + 1 < data.size()) {
            pos = SkipSubBlocks(data, pos + 2);
        } else if (block == 0x2C && pos + 10 <= data.size()) {
            // A frame may reach beyond the logical screen: one 20 wide at left 90 widens a screen
            // of 100 to 110.
            width = std::max<uint64_t>(width, uint64_t(Little16(data, pos + 1)) + Little16(data, pos + 5));
            height = std::max<uint64_t>(height, uint64_t(Little16(data, pos + 3)) + Little16(data, pos + 7));
            frame = true;
            const uint32_t frameFlags = Byte(data, pos + 9);
            pos += 10 + ((frameFlags & 0x80) ? 3 * (size_t(2) << (frameFlags & 7)) : 0);
            // The extra byte is the LZW code size ahead of the image data.
            pos = SkipSubBlocks(data, pos + 1);
        } else {
            break;
        }
    }
    // A GIF without a single frame has nothing to show, whatever its screen size says.
    return frame ? Sized(width, height) : std::nullopt;
}

std::optional<PictureSize> BmpSize(std::string_view data)
{
    if (data.size() < 26)
        return std::nullopt;
    // The old 12-byte header holds 16-bit sides; later ones hold signed 32-bit sides.
    if (Little32(data, 14) == 12)
        return Sized(Little16(data, 18), Little16(data, 20));
    const auto width = static_cast<int32_t>(Little32(data, 18));
    const auto height = static_cast<int32_t>(Little32(data, 22));
    if (width <= 0 || height == INT32_MIN)
        return std::nullopt;
    // A negative height means rows stored from the top down, so -480 is 480 rows.
    return Sized(uint64_t(width), uint64_t(height < 0 ? -int64_t(height) : height));
}

std::optional<PictureSize> WebpSize(std::string_view data)
{
    if (data.size() < 30)
        return std::nullopt;
    const std::string_view chunk = data.substr(12, 4);
    // The extended and lossless forms store each side less one, hence the additions; the lossy
    // form stores it as it is, in the low 14 bits.
    if (chunk == "VP8X"sv)
        return Sized(uint64_t(Little24(data, 24)) + 1, uint64_t(Little24(data, 27)) + 1);
    if (chunk == "VP8L"sv && Byte(data, 20) == 0x2F) {
        const uint32_t bits = Little32(data, 21);
        return Sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8 "sv && data.substr(23, 3) == "\x9D\x01\x2A"sv)
        return Sized(Little16(data, 26) & 0x3FFF, Little16(data, 28) & 0x3FFF);
    return std::nullopt;
}

} // namespace

std::optional<PictureSize> ReadPictureSize(std::string_view data)
{
    if (data.substr(0, 3) == "\xFF\xD8\xFF"sv)
        return JpegSize(data);
    if (data.substr(0, 8) == "\x89PNG\r\n\x1A\n"sv)
        return PngSize(data);
    if (data.substr(0, 6) == "GIF87a"sv || data.substr(0, 6) == "GIF89a"sv)
        return GifSize(data);
    if (data.substr(0, 2) == "BM"sv)
        return BmpSize(data);
    if (data.substr(0, 4) == "RIFF"sv && data.substr(8, 4) == "WEBP"sv)
        return WebpSize(data);
    return std::nullopt;
}

bool FitsPictureBudget(const PictureSize &size)
{
    // Both sides fit in 32 bits, so the product cannot overflow.
    return size.width * size.height <= kPicturePixelBudget;
}

bool ScalesToPictureBudget(const PictureSize &size)
{
    if (FitsPictureBudget(size))
        return true;
    // Rounds up, as a partial block still yields a pixel: 10001 becomes 1251. A JPEG of 40000 x
    // 30000 passes as 5000 x 3750, while a PNG of that size is refused.
    const auto eighth = [](uint64_t side) { return (side + kJpegScaleDivisor - 1) / kJpegScaleDivisor; };
    return size.scalesWhileDecoding && eighth(size.width) * eighth(size.height) <= kPicturePixelBudget;
}
