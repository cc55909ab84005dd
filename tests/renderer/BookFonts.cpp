/*
 * Loads two installed system fonts and returns their bytes only when the leading signature fits
 * the expected format.
 */
#include "BookFonts.h"

#include <QFile>

namespace {

QByteArray ReadFont(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QByteArray TrueTypeFont()
{
    const QByteArray font = ReadFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // The length is given because the signature starts with a zero byte, which would end a C
    // string.
    return font.startsWith(QByteArray("\0\1\0\0", 4)) ? font : QByteArray();
}

QByteArray OpenTypeCffFont()
{
    const QByteArray font = ReadFont(QStringLiteral("/usr/share/fonts/opentype/freefont/FreeSerif.otf"));
    return font.startsWith("OTTO") ? font : QByteArray();
}
