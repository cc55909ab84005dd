#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>

// Reads back what the renderer wrote, through MuPDF. Coordinates are in
// points from the page's top left corner; pages count from 0.
struct PdfChar {
    uint c = 0;
    QRectF box;
    double size = 0;
    QString font;
    int color = 0;  // 0xRRGGBB
};

// A line of text as laid out, with the box of its glyphs.
struct PdfLine {
    QString text;
    QRectF box;
    double size = 0;  // the largest character's
    int color = 0;    // the last character's, 0xRRGGBB
};

struct PdfPicture {
    QRectF box;
    int width = 0;
    int height = 0;
};

struct PdfBookmark {
    QString title;
    int level = 1;
    int page = -1;
    double y = 0;
};

struct PdfLink {
    QRectF rect;
    QString uri;
    bool external = false;
    int targetPage = -1;
    double targetY = 0;
};

struct PdfFont {
    QString name;
    bool embedded = false;
    qint64 programBytes = 0;  // the embedded font program, decoded
};

class PdfInspection {
public:
    explicit PdfInspection(const QString &path);
    ~PdfInspection();

    bool isOpen() const;
    int pageCount() const;
    QSizeF pageSize(int page) const;
    QList<PdfChar> chars(int page) const;
    // The page's running text, words separated by single blanks: without
    // the page number and running head, which lie outside the text area of
    // a page of this size at the automatic text size, and with hyphenated
    // line ends joined.
    QString text(int page) const;
    QList<PdfPicture> pictures(int page) const;
    // Every line of text on the page, the margins' included.
    QList<PdfLine> lines(int page) const;
    // The page's label from the document's page labels ("" without them);
    // decimal labels only.
    QString pageLabel(int page) const;
    QList<PdfBookmark> bookmarks() const;
    QList<PdfLink> links(int page) const;
    QString info(const QString &key) const;  // "Title", "Author", ...
    QString language() const;
    QList<PdfFont> fonts() const;
    // Streams without a filter (content, fonts, pictures), which a PDF
    // that is no bigger than it needs to be does not have.
    int uncompressedStreams() const;
    // Picture objects the file holds (soft masks not counted), however
    // often the pages draw them.
    int pictureObjects() const;

    // The page whose text holds the words, or -1.
    int pageWithText(const QString &words) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// The most common character size on the page, in points.
double MostCommonSize(const QList<PdfChar> &chars);

// The bookmarks' titles, levels and pages, each in bookmark order.
struct BookmarkOutline {
    QStringList titles;
    QList<int> levels;
    QList<int> pages;
};
BookmarkOutline Outline(const QList<PdfBookmark> &marks);
