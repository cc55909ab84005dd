/*
 * Backs a MuPDF archive with an open folder descriptor. A read goes from ReadEntry through
 * ReadInside to OpenInside, which has ConfinedName clean the name and then opens it one part at a
 * time. ReadEntry goes on to refuse some fonts and hands the bytes to the PictureCheck, if there
 * is one. OpenEntry wraps the same result in a stream, so both ways in follow the same rules,
 * while ReadFolderFile stops after ReadInside. Failures are thrown with fz_throw, after the
 * descriptors and buffers held have been released.
 */
#include "page/FolderArchive.h"

#include "page/PictureCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace {

// The archive owns the folder descriptor and closes it in DropArchive. The PictureCheck is
// borrowed: it may be null, and otherwise has to outlive the archive.
struct FolderArchiveData {
    // Must stay the first member, because Data casts the fz_archive pointer back to this struct.
    fz_archive super;
    int folder;
    PictureCheck *pictures;
};

// Opens a regular file inside the folder without following any link;
// -1 when refused or missing. Nothing else is opened at all: opening a
// device or a FIFO can block, or make a terminal the renderer's own.
int OpenInside(int folder, const char *name, struct stat *info)
{
    // A writable copy, since the loop below cuts it at the slashes. ConfinedName leaves no ".." in
    // it, so each step can only go down.
    char path[4096];
    if (!ConfinedName(name, path, sizeof path))
        return -1;
    // A duplicate, so that the loop can close dir at each step without closing the archive's own
    // descriptor.
    int dir = dup(folder);
    char *part = path;
    for (char *slash = std::strchr(part, '/'); dir >= 0 && slash; slash = std::strchr(part, '/')) {
        *slash = '\0';
        // O_NOFOLLOW only guards the last part of a path, which is why "a/b/c.png" is opened as a,
        // then b, then the file. Opened in one call, a link at a or b would be followed.
        const int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
        part = slash + 1;
    }
    if (dir < 0)
        return -1;
    struct stat before {};
    int file = -1;
    // AT_SYMLINK_NOFOLLOW reports a link as a link, so it fails the regular-file test. O_NONBLOCK
    // and O_NOCTTY cover a FIFO or terminal that takes the name between the two calls.
    if (fstatat(dir, part, &before, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(before.st_mode))
        file = openat(dir, part, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    close(dir);
    if (file < 0)
        return -1;
    // Still the file looked at, not something swapped in since.
    if (fstat(file, info) != 0 || !S_ISREG(info->st_mode) || info->st_dev != before.st_dev
        || info->st_ino != before.st_ino) {
        close(file);
        return -1;
    }
    return file;
}

// Font files that a PDF cannot embed as they are: web fonts, compressed,
// and collections of several fonts. MuPDF would load them and then write
// their bytes as a font no reader can use, so the page's own fall back.
bool IsUnembeddableFont(fz_context *ctx, fz_buffer *bytes)
{
    unsigned char *data = nullptr;
    const size_t size = fz_buffer_storage(ctx, bytes, &data);
    // Protects the four-byte comparisons below. The kind of file is told by its first bytes; its
    // name plays no part.
    if (size < 4)
        return false;
    for (const char *magic : {"wOFF", "wOF2", "ttcf"}) {
        if (std::memcmp(data, magic, 4) == 0)
            return true;
    }
    return false;
}

// read may deliver less than asked, so it is repeated until size is reached. An end of file before
// that, as when the file has shrunk since its size was taken, counts as failure.
bool ReadWhole(int file, unsigned char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(file, data + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

fz_buffer *ReadInside(fz_context *ctx, int folder, const char *name)
{
    struct stat info {};
    const int file = OpenInside(folder, name, &info);
    if (file < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "not a file of the page's folder");
    // A file of exactly 256 << 20 = 268435456 bytes still passes. The descriptor is closed by hand
    // because fz_always does not cover this throw.
    if (info.st_size > kMaxFileBytes) {
        close(file);
        fz_throw(ctx, FZ_ERROR_GENERIC, "file too large");
    }
    fz_buffer *buffer = nullptr;
    fz_try(ctx)
    {
        buffer = fz_new_buffer(ctx, size_t(info.st_size) + 1);
        if (!ReadWhole(file, buffer->data, size_t(info.st_size)))
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read the file");
        // The bytes were written straight into the storage, so the buffer does not know its length
        // until it is set here.
        buffer->len = size_t(info.st_size);
    }
    fz_always(ctx)
        close(file);
    fz_catch(ctx)
    {
        fz_drop_buffer(ctx, buffer);
        fz_rethrow(ctx);
    }
    return buffer;
}

// Valid only for archives made by OpenFolderArchive, which goes for the archive given to
// ReadFolderFile as well.
FolderArchiveData *Data(fz_archive *archive)
{
    return reinterpret_cast<FolderArchiveData *>(archive);
}

void DropArchive(fz_context *, fz_archive *archive)
{
    close(Data(archive)->folder);
}

// The folder is not listed: there are no entries to count or name, and files are reached only by
// asking for them.
int CountEntries(fz_context *, fz_archive *)
{
    return 0;
}

const char *ListEntry(fz_context *, fz_archive *, int)
{
    return nullptr;
}

// Every name is the archive's to serve or refuse: MuPDF reads a font-face
// source that an archive says it lacks by path itself, outside the folder
// (an absolute path, or one relative to the working folder).
int HasEntry(fz_context *, fz_archive *, const char *)
{
    // A file that does not exist therefore shows up later, as an error thrown by ReadEntry.
    return 1;
}

fz_buffer *ReadEntry(fz_context *ctx, fz_archive *archive, const char *name)
{
    fz_buffer *bytes = ReadInside(ctx, Data(archive)->folder, name);
    if (IsUnembeddableFont(ctx, bytes)) {
        fz_drop_buffer(ctx, bytes);
        fz_throw(ctx, FZ_ERROR_GENERIC, "a font the PDF cannot carry");
    }
    PictureCheck *pictures = Data(archive)->pictures;
    if (!pictures)
        return bytes;
    // bytes is dropped whether Review succeeds or throws, so the buffer Review returns must carry
    // a reference of its own.
    fz_buffer *reviewed = nullptr;
    fz_try(ctx)
        reviewed = pictures->Review(ctx, name, bytes);
    fz_always(ctx)
        fz_drop_buffer(ctx, bytes);
    fz_catch(ctx)
        fz_rethrow(ctx);
    return reviewed;
}

fz_stream *OpenEntry(fz_context *ctx, fz_archive *archive, const char *name)
{
    fz_buffer *bytes = ReadEntry(ctx, archive, name);
    fz_stream *stream = nullptr;
    fz_try(ctx)
        stream = fz_open_buffer(ctx, bytes);
    // The stream keeps its own reference to the buffer, so this one can go.
    fz_always(ctx)
        fz_drop_buffer(ctx, bytes);
    fz_catch(ctx)
        fz_rethrow(ctx);
    return stream;
}

} // namespace

// Works on the text alone, without looking at the disk. "a/./b/../c.png" grows as "a", "a/b", "a"
// and ends as "a/c.png". "../x" is refused because there is nothing to step back from, and "a/"
// because its last part is empty.
bool ConfinedName(const char *name, char *out, size_t outSize)
{
    size_t length = 0;
    const char *part = name;
    if (*part == '/' || *part == '\0')
        return false;
    for (;;) {
        const char *end = std::strchr(part, '/');
        const size_t size = end ? size_t(end - part) : std::strlen(part);
        if (size == 0)
            return false;
        if (size == 2 && part[0] == '.' && part[1] == '.') {
            if (length == 0)
                return false;
            // Removes the last part and then its slash: "a/b" shrinks from length 3 to 2, then to
            // 1.
            while (length > 0 && out[length - 1] != '/')
                --length;
            if (length > 0)
                --length;
        } else if (!(size == 1 && part[0] == '.')) {
            // Counts the separator, the part and the closing zero: "c.png" after "a" needs 1 + 1 +
            // 5 + 1 = 8 bytes.
            const size_t need = length + (length ? 1 : 0) + size + 1;
            if (need > outSize)
                return false;
            if (length)
                out[length++] = '/';
            std::memcpy(out + length, part, size);
            length += size;
        }
        if (!end)
            break;
        part = end + 1;
    }
    // "." and "a/.." come down to the folder itself, which is not a file to read.
    if (length == 0)
        return false;
    out[length] = '\0';
    return true;
}

fz_archive *OpenFolderArchive(fz_context *ctx, const char *folder, PictureCheck *pictures)
{
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open the page's folder");
    FolderArchiveData *archive = nullptr;
    fz_try(ctx)
        archive = fz_new_derived_archive(ctx, nullptr, FolderArchiveData);
    fz_catch(ctx)
    {
        // The archive does not own the descriptor yet, so nothing else would close it.
        close(dir);
        fz_rethrow(ctx);
    }
    archive->folder = dir;
    archive->pictures = pictures;
    archive->super.format = "folder";
    archive->super.drop_archive = DropArchive;
    archive->super.count_entries = CountEntries;
    archive->super.list_entry = ListEntry;
    archive->super.has_entry = HasEntry;
    archive->super.read_entry = ReadEntry;
    archive->super.open_entry = OpenEntry;
    return &archive->super;
}

fz_buffer *ReadFolderFile(fz_context *ctx, fz_archive *archive, const char *name)
{
    return ReadInside(ctx, Data(archive)->folder, name);
}

fz_image *ReadFolderPicture(fz_context *ctx, fz_archive *archive, const char *source, PictureRead read)
{
    char name[4096];
    fz_snprintf(name, sizeof name, "./%s", source);
    // Decoding comes before the name is checked, so "my%20cat.jpg" finds "my cat.jpg", and an
    // encoded ".." is judged like a plain one.
    fz_urldecode(name);
    fz_buffer *bytes = read == PictureRead::Checked ? fz_read_archive_entry(ctx, archive, name)
                                                    : ReadFolderFile(ctx, archive, name);
    fz_image *image = nullptr;
    fz_try(ctx)
        image = fz_new_image_from_buffer(ctx, bytes);
    fz_always(ctx)
        fz_drop_buffer(ctx, bytes);
    fz_catch(ctx)
        fz_rethrow(ctx);
    return image;
}
