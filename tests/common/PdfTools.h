#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>

// What poppler-utils read in a PDF: a view independent of the library that
// wrote it.

// Standard output of a program (pdfinfo, pdftotext, pdfimages).
QString RunProgram(const QString &program, const QStringList &args);
// The page count pdfinfo gives, or -1.
int PdfPages(const QString &pdf);
// The first page's size as pdfinfo gives it, in points.
QSizeF PageSizePoints(const QString &pdf);
// The book's text as pdftotext reads it, lines ending in '\n' and pages
// in '\f': without page numbers and running heads (lines at a page's top
// and foot set smaller than most of the book's text), and with a word
// hyphenated at a line's end joined again.
QString PdfText(const QString &pdf);
// That text split on white space.
QStringList PdfWords(const QString &pdf);
// The pictures pdfimages lists.
int ImageCount(const QString &pdf);

// Whether core/wkhtmltopdf beside the test program says "pages N" when it
// has made a PDF: the renderer on MuPDF does, the launcher of the system's
// wkhtmltopdf does not.
bool RendererTellsPages();
