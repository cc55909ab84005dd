#pragma once

#include "Mupdf.h"

class PictureCheck;

// Serves MuPDF the files of one folder, and nothing outside it. A name is
// read relative to the folder: "." parts are dropped and ".." steps back
// inside the name; a name that is absolute, climbs above the folder, has an
// empty part (as in a URL such as http://host/x) or passes through a
// symbolic link is refused. Only regular files of at most kMaxFileBytes
// are opened and read. The archive answers for every name, so MuPDF never
// opens a file by itself (it would for a font it lacks). Every file passes
// the picture check; fonts a PDF cannot embed (web fonts, collections) are
// refused.
constexpr long long kMaxFileBytes = 256LL << 20;

// Throws (fz_throw) when the folder cannot be opened.
fz_archive *OpenFolderArchive(fz_context *ctx, const char *folder, PictureCheck *pictures);

// Reads a file of the folder by name under the same rules; throws when it
// is refused or cannot be read. The picture check is not applied.
fz_buffer *ReadFolderFile(fz_context *ctx, fz_archive *archive, const char *name);

// The name as a path inside the folder ("a/b.jpg"), or false when refused.
bool ConfinedName(const char *name, char *out, size_t outSize);

// How a picture of the folder is read: through the archive, as MuPDF reads
// it, passing the picture check (which notes what it changes); or as the
// file is.
enum class PictureRead { Checked, AsIs };

// The picture a page's src names (a URL relative to the folder); throws
// when it is refused or cannot be read.
fz_image *ReadFolderPicture(fz_context *ctx, fz_archive *archive, const char *source, PictureRead read);
