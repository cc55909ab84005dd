#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Rewrites a page's GIF picture references to JPEG copies beside it and
// writes the result as "new_<name>" in the page's folder. Returns the new
// page's path, or an empty text when the page cannot be read. When a JPEG
// copy or the new page cannot be written, the new page is not there, and
// writeError (if given) has the system's words for why; else it is empty.
QString ReplaceGifImages(const QString &htmlPath, QString *writeError = nullptr);

// In place: every src="...gif..." value becomes "__" + value with .gif → .jpg;
// each rewritten value (with .GIF folded to .gif) is appended to gifList.
void RewriteImageRefs(QByteArray &html, QList<QByteArray> &gifList);

// Makes the JPEG copies named by RewriteImageRefs in pageFolder.
void ConvertGifsToJpeg(const QString &pageFolder, QList<QByteArray> gifList);
