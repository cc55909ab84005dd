#pragma once

#include <QString>

// Converts one book into a PDF through the whole pipeline (the engine with
// both tools) at the given page size; true when the engine finished it.
bool ConvertBook(const QString &book, const QString &outputFolder, int widthMm = 210, int heightMm = 297);
