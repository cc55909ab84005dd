#pragma once

#include <QString>
#include <QStringList>

// Which files of a Kindle library the converter takes.

// The extensions, without dots, of the books it converts: mobi, azw3, azw,
// prc, pdb and azw4 (Print Replica). The content decides in the end.
const QStringList &BookExtensions();

// Kindle formats it knows by name but cannot convert: tpz and azw1 (Topaz),
// kfx. Such files are taken like books, so that the user learns why they
// give no PDF.
const QStringList &UnsupportedKindleExtensions();

// Why the file cannot be converted when its content is a Topaz or KFX book,
// whatever its name ("a KFX book: this Kindle format is not supported");
// empty otherwise, also when the file cannot be read.
QString UnsupportedBookReason(const QString &path);
