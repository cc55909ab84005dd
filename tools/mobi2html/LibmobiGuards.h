#pragma once

#include <mobi.h>

// Work-arounds for books that libmobi 0.11 mishandles.

// Removes metadata records without content. libmobi keeps an empty last
// record (a blank title, say) and then fails to build the book's package
// description, refusing a readable book.
void DropEmptyMetadata(MOBIData *data);

// False when the Huffman table of a HUFF/CDIC compressed book holds a code
// length of 0: libmobi's decompressor would then shift a 32-bit value by 32
// bits, which is undefined. Books without such a table pass.
bool HuffmanTableIsSound(const MOBIData *data);
