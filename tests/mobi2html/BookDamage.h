#pragma once

#include <QByteArray>
#include <QList>

struct WrittenBook;

// Ways to make a written test book hostile or damaged, beyond what the book
// writer offers.

// The book's records, as the layout places them.
QList<QByteArray> BookRecords(const WrittenBook &book);

// The same database header (name, type) around other records.
QByteArray Database(const QByteArray &original, const QList<QByteArray> &records);

// The book compressed as HUFF/CDIC would say, with a Huffman table whose
// every code is 0 bits long, and a minimal dictionary: libmobi 0.11 would
// shift a 32-bit value by 32 bits decoding it.
QByteArray WithZeroLengthHuffmanCodes(const WrittenBook &book);

// A real PNG of width x height black pixels at one bit each: a few
// kilobytes that decode to width x height x 4 bytes.
QByteArray PngBomb(int width, int height);

// A GIF whose logical screen is width x height, with one 1 x 1 frame.
QByteArray GifBomb(int width, int height);

// A real JPEG whose frame header claims width x height.
QByteArray JpegClaiming(int width, int height);

// A BMP header claiming width x height, with hardly any pixels.
QByteArray BmpClaiming(int width, int height);
