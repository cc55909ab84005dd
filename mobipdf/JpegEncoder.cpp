/*
 * Turns a picture of packed 3-byte RGB rows into JPEG bytes in memory. EncodeJpeg checks the
 * dimensions against the pixel buffer, and Compress feeds libjpeg one row at a time. The output
 * buffer libjpeg fills is copied into a QByteArray and then freed.
 */
#include "JpegEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

// libjpeg reports errors by calling error_exit, which must not return:
// it jumps back into Compress, which holds nothing with a destructor.
struct JumpingErrors
{
    // Must stay the first member: info->err points here, and JumpBack casts that pointer to the
    // whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void JumpBack(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JumpingErrors *>(info->err)->jump, 1);
}

void Silence(j_common_ptr)
{
}

bool Compress(const RgbPicture &picture, int quality, unsigned char **out, unsigned long *size)
{
    jpeg_compress_struct info;
    JumpingErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpBack;
    errors.manager.output_message = Silence;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = JDIMENSION(picture.width);
    info.image_height = JDIMENSION(picture.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.density_unit = 1;
    info.X_density = 96;
    info.Y_density = 96;
    jpeg_start_compress(&info, TRUE);
    const size_t stride = size_t(picture.width) * 3;
    while (info.next_scanline < info.image_height) {
        // Width 10 gives a stride of 30 bytes, so row 2 starts at byte 60.
        auto row = const_cast<JSAMPROW>(picture.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

QByteArray EncodeJpeg(const RgbPicture &picture, int quality)
{
    // Compress finds rows by arithmetic alone, so the size must match: 2 by 3 pixels need 18
    // bytes.
    if (picture.width <= 0 || picture.height <= 0
        || picture.pixels.size() != size_t(picture.width) * size_t(picture.height) * 3)
        return QByteArray();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const bool ok = Compress(picture, quality, &buffer, &size);
    QByteArray jpeg;
    if (ok && buffer)
        jpeg = QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size));
    // jpeg_mem_dest allocates with malloc, hence free.
    std::free(buffer);
    return jpeg;
}
