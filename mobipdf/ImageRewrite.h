#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Rewrites a page's GIF picture references to JPEG copies beside it and
// writes the result as "new_<name>" in the page's folder. Returns the new
// page's path, or an empty text when the page cannot be read.
QString ReplaceGifImages(const QString &htmlPath);

// In place: every src="...gif..." value becomes "__" + value with .gif → .jpg;
// each rewritten value (with .GIF folded to .gif) is appended to gifList.
void RewriteImageRefs(QByteArray &html, QList<QByteArray> &gifList);

// Makes the JPEG copies named by RewriteImageRefs in pageFolder.
void ConvertGifsToJpeg(const QString &pageFolder, QList<QByteArray> gifList);
