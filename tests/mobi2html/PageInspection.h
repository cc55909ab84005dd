#pragma once

#include <QByteArray>
#include <QStringList>

// Reading an unpacked page the way its renderer would see it.

// Words of the text a reader sees: the head, style and script content,
// comments and tags are left out (inline tags join their neighbours, others
// separate words), character references are decoded, and the rest is split
// on white space like `wc -w`. An approximation of a browser's text, not a
// renderer.
int VisibleWordCount(const QByteArray &page);

// Values of every src attribute, in page order.
QStringList SourceValues(const QByteArray &page);

// Every URL the page would fetch from the network: src, href outside <a>
// and <area>, data, poster, background, srcset, CSS url() and @import.
QStringList RemoteReferences(const QByteArray &page);

// Fragments of in-page links (href="#x") that name no id or anchor name.
QStringList DanglingAnchors(const QByteArray &page);

// The real type of a picture file from its first bytes ("jpg", "gif", ...).
QString PictureType(const QByteArray &data);
