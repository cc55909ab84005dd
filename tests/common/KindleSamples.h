#pragma once

#include "BookWriter.h"

#include <QByteArray>
#include <QStringList>

// The other files of a Kindle library, beside the books WriteBook makes.

// A small PDF of the given number of pages, each widthPt by heightPt points
// and showing "Page N" in Helvetica. Each bookmark opens the page of its
// position (the first page 1, ...); the document information names a title
// and author of its own ("Publisher Title", "Publisher Author"), which a
// converter is to replace by the book's. With xmp, the catalog carries it
// as its XMP metadata stream.
QByteArray MakePdf(int pages, int widthPt, int heightPt, const QStringList &bookmarks = {},
                   const QByteArray &xmp = {});

// A Print Replica book carrying pdf, with the title and authors given.
BookRecipe ReplicaBook(const QByteArray &pdf, const QString &title = QStringLiteral("Replica Book"),
                       const QStringList &authors = {QStringLiteral("Rhea Print")});

// The start of a Topaz book: "TPZ0", the number of headers, and a header
// naming its metadata block, then some of the block. libmobi cannot read it.
QByteArray TopazFile();
// The start of a KFX container: "CONT", its version (2, little-endian), the
// header's length and the container's entity table places, then an Ion
// binary marker.
QByteArray KfxFile();
// A KFX file wrapped in Amazon's DRM ("\xEA" "DRMION" "\xEE").
QByteArray KfxDrmFile();
