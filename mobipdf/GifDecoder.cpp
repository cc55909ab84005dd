/*
 * Decodes the first image of a GIF held in memory into an RGB picture on a white ground.
 * DecodeGifOnWhite() walks the records in file order, remembering the transparent colour from the
 * extensions it passes, and ends at the first image descriptor. DecodeFrame() then sizes the
 * canvas and reads the rows, which PaintRow() places at the frame's offset.
 */
#include "GifDecoder.h"

#include "PictureSize.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct MemoryInput
{
    const QByteArray *data = nullptr;
    qsizetype offset = 0;
};

// The library's read callback. At the end of the data it returns fewer bytes than asked, or 0,
// which the library takes as a read error, so a cut-off file ends in a failure and not in a read
// past the array.
int ReadMemory(GifFileType *gif, GifByteType *buffer, int length)
{
    auto *input = static_cast<MemoryInput *>(gif->UserData);
    const qsizetype count = std::min<qsizetype>(length, input->data->size() - input->offset);
    if (count <= 0)
        return 0;
    std::memcpy(buffer, input->data->constData() + input->offset, size_t(count));
    input->offset += count;
    return int(count);
}

struct GifCloser
{
    void operator()(GifFileType *gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// The transparent colour of the frame a graphic control extension precedes;
// the extension's remaining blocks are skipped.
bool ReadExtension(GifFileType *gif, int &transparent)
{
    int code = 0;
    GifByteType *block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        return false;
    // The first byte of a block is its length and the data follows, hence block[0] and block + 1.
    // A control block that cannot be parsed leaves the previous transparent colour in force.
    if (code == GRAPHICS_EXT_FUNC_CODE && block) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
            transparent = control.TransparentColor;
    }
    while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

// Interlaced frames store every eighth row from 0, every eighth from 4,
// every fourth from 2, then every second from 1.
std::vector<int> RowOrder(int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve(size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    // A height of 10 gives 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9: each row once.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height; y += kStep[pass])
            rows.push_back(y);
    }
    return rows;
}

// Has no bounds checks of its own: DecodeFrame() has made the canvas large enough for the whole
// frame. On a canvas 110 wide, a frame with Left 90 starts row y = 2 at byte (2 * 110 + 90) * 3 =
// 930.
void PaintRow(RgbPicture &picture, const GifImageDesc &frame, int row, const GifPixelType *line,
              const ColorMapObject *colours, int transparent)
{
    const int y = frame.Top + row;
    uint8_t *out = picture.pixels.data() + (size_t(y) * size_t(picture.width) + size_t(frame.Left)) * 3;
    for (int x = 0; x < frame.Width; ++x, out += 3) {
        const int index = line[x];
        if (index == transparent)
            continue;
        // A colour missing from the table reads as black.
        GifColorType colour = {0, 0, 0};
        if (colours && index < colours->ColorCount)
            colour = colours->Colors[index];
        out[0] = colour.Red;
        out[1] = colour.Green;
        out[2] = colour.Blue;
    }
}

bool DecodeFrame(GifFileType *gif, int transparent, RgbPicture &picture)
{
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        return false;
    const GifImageDesc &frame = gif->Image;
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0)
        return false;
    // A frame may reach past the logical screen, so the canvas grows to hold it: a screen 100 wide
    // and a frame at 90 that is 20 wide give 110.
    const int width = std::max(gif->SWidth, frame.Left + frame.Width);
    const int height = std::max(gif->SHeight, frame.Top + frame.Height);
    // Must come before the allocation below, since the sizes are whatever the file claims.
    if (!FitsPictureBudget({uint64_t(width), uint64_t(height), false}))
        return false;
    picture.width = width;
    picture.height = height;
    // White shows through transparent pixels, around a frame smaller than the canvas, and in rows
    // that could not be decoded.
    picture.pixels.assign(size_t(width) * size_t(height) * 3, 0xff);

    // A frame's own colour table takes precedence over the global one; both may be absent.
    const ColorMapObject *colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    std::vector<GifPixelType> line(size_t(frame.Width));
    int decoded = 0;
    for (const int row : RowOrder(frame.Height, frame.Interlace)) {
        // A damaged or cut-off image keeps the rows read so far; one row is enough for success.
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR)
            break;
        PaintRow(picture, frame, row, line.data(), colours, transparent);
        ++decoded;
    }
    return decoded > 0;
}

} // namespace

bool DecodeGifOnWhite(const QByteArray &data, RgbPicture &picture)
{
    // Declared before gif so that it outlives the decoder, which holds a pointer to it.
    MemoryInput input{&data, 0};
    int error = 0;
    GifFile gif(DGifOpen(&input, ReadMemory, &error));
    if (!gif)
        return false;
    // This value is negative, so it matches no pixel index until an extension names a colour.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            return false;
        switch (record) {
        case EXTENSION_RECORD_TYPE:
            if (!ReadExtension(gif.get(), transparent))
                return false;
            break;
        case IMAGE_DESC_RECORD_TYPE:
            return DecodeFrame(gif.get(), transparent, picture);
        default:
            return false;
        }
    }
}
