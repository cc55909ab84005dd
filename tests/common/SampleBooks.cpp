// The ready-made books of the test book writer.
#include "BookWriter.h"

#include "GifFixture.h"

#include <QImage>

namespace {

// Made-up words of three syllables, some with a letter beyond ASCII, all
// different, so a test can find each one.
QString SampleWord(int n)
{
    // The three decimal digits of n each pick a syllable: 123 gives "lo", "mi", "ne", so "lomine",
    // and 0 gives "kakaka". Words are distinct for 0 to 999 and repeat from 1000 on.
    static const char *const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "zu", "bé"};
    return QString::fromUtf8(syllables[n / 100 % 10]) + QString::fromUtf8(syllables[n / 10 % 10])
        + QString::fromUtf8(syllables[n % 10]);
}

QStringList WordRange(int from, int count)
{
    QStringList words;
    for (int n = from; n < from + count; ++n)
        words.append(SampleWord(n));
    return words;
}

// The words go in unescaped, so they must not contain markup characters.
QString Paragraph(const QStringList &words)
{
    return QStringLiteral("<p>") + words.join(u' ') + QStringLiteral("</p>\n");
}

QImage Frame(int width, int height, QRgb left, QRgb right)
{
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable({left, right});
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            line[x] = x < width / 2 ? 0 : 1;
    }
    return image;
}

} // namespace

// The visible words of SampleBook in reading order, 763 in all. Contents, headings, links and word
// ranges are repeated here by hand, so a change to the book's text needs the same change here.
QStringList SampleWords()
{
    QStringList words{"Contents", "Chapter", "One", "Chapter", "Two", "Chapter", "One"};
    words += WordRange(0, 300);
    words += WordRange(300, 200);
    words += QStringList{"Chapter", "Two"};
    words += WordRange(500, 250);
    words += QStringList{"Back", "to", "Chapter", "One"};
    return words;
}

BookRecipe SampleBook()
{
    BookRecipe recipe;
    recipe.title = QStringLiteral("The Sample Book");
    recipe.authors = {QStringLiteral("Ada Writer"), QStringLiteral("Ben Penman")};
    recipe.language = QStringLiteral("en");
    recipe.subjects = {QStringLiteral("Testing")};
    // A picture's position in this list is its number in coverPicture, thumbnailPicture,
    // PictureRef and EmbedRef. Inserting one in the middle would shift the references; append new
    // ones instead.
    recipe.pictures = {
        MakeJpeg(300, 400, QColor(20, 40, 120)),                                // 0 cover
        MakeJpeg(60, 80, QColor(20, 40, 120)),                                  // 1 its thumbnail
        MakePng(200, 100, QColor(30, 150, 60)),                                 // 2
        EncodeGif(MakeGifPicture(120, 60, true)),                               // 3 half transparent
        EncodeAnimatedGif({Frame(80, 40, qRgb(250, 200, 0), qRgb(0, 0, 0)),     // 4 animated
                           Frame(80, 40, qRgb(0, 0, 0), qRgb(250, 200, 0))}, 200),
    };
    recipe.coverPicture = 0;
    recipe.thumbnailPicture = 1;
    // The %%filepos:name%% markers stand for the place of the %%target:name%% with the same name.
    // The guide entry and the contents list use them before the targets appear, so they can be
    // resolved only once the whole text is laid out.
    recipe.markup = QStringLiteral(
        "<html><head><guide><reference type=\"toc\" title=\"Contents\" filepos=%%filepos:toc%% />"
        "</guide></head><body>\n"
        "%%target:toc%%<h2>Contents</h2>\n"
        "<p><a filepos=%%filepos:one%%>Chapter One</a></p>\n"
        "<p><a filepos=%%filepos:two%%>Chapter Two</a></p>\n"
        "<mbp:pagebreak/>\n"
        "%%target:one%%<h1>Chapter One</h1>\n");
    recipe.markup += Paragraph(WordRange(0, 300));
    recipe.markup += QStringLiteral("<p align=\"center\"><img %1 /></p>\n").arg(PictureRef(2));
    recipe.markup += Paragraph(WordRange(300, 200));
    recipe.markup += QStringLiteral("<p><img %1 /> <img %2 /></p>\n").arg(PictureRef(3), PictureRef(4));
    recipe.markup += QStringLiteral("<mbp:pagebreak/>\n%%target:two%%<h1>Chapter Two</h1>\n");
    recipe.markup += Paragraph(WordRange(500, 250));
    // This link leads backwards, while those in the contents lead forwards, so both directions are
    // covered.
    recipe.markup += QStringLiteral("<p><a filepos=%%filepos:one%%>Back to Chapter One</a></p>\n"
                                  "</body></html>\n");
    return recipe;
}

// Keeps SampleBook's markup and adds the same words as version 8 parts, so SampleWords describes
// either half. Both halves share the picture list.
BookRecipe SampleHybridBook()
{
    BookRecipe recipe = SampleBook();
    recipe.format = BookRecipe::Format::Hybrid;
    // A style that is not empty makes BuildKf8Text add a second flow and link each skeleton to it.
    recipe.kf8Style = QStringLiteral("h1 { text-align: center; }\np { text-indent: 1em; }\n");
    // The parts divide where the other markup has its page breaks. In the contents, the link to
    // "one" resolves to part 1, offset 0, because the target marker opens that part. Each arg call
    // applies only to the literal right before it, so the words and the %% markers never pass
    // through it.
    recipe.kf8Parts = {
        QStringLiteral("<h2 id=\"toc\">Contents</h2>\n"
                       "<p><a href=\"%%filepos:one%%\">Chapter One</a></p>\n"
                       "<p><a href=\"%%filepos:two%%\">Chapter Two</a></p>\n"),
        QStringLiteral("%%target:one%%<h1 id=\"one\">Chapter One</h1>\n") + Paragraph(WordRange(0, 300))
            + QStringLiteral("<p><img src=\"%1\" alt=\"\"/></p>\n").arg(EmbedRef(2)) + Paragraph(WordRange(300, 200))
            + QStringLiteral("<p><img src=\"%1\" alt=\"\"/> <img src=\"%2\" alt=\"\"/></p>\n")
                  .arg(EmbedRef(3), EmbedRef(4)),
        QStringLiteral("%%target:two%%<h1 id=\"two\">Chapter Two</h1>\n") + Paragraph(WordRange(500, 250))
            + QStringLiteral("<p><a href=\"%%filepos:one%%\">Back to Chapter One</a></p>\n"),
    };
    return recipe;
}

// Each page has a numbered heading and 300 words, so the length grows evenly with pages; 0 gives
// an empty body.
BookRecipe LongBook(int pages)
{
    BookRecipe recipe;
    recipe.title = QStringLiteral("A Long Book");
    recipe.authors = {QStringLiteral("Ada Writer")};
    recipe.markup = QStringLiteral("<html><head></head><body>\n");
    for (int page = 0; page < pages; ++page) {
        recipe.markup += QStringLiteral("<h2>Page %1</h2>\n").arg(page + 1);
        // Each paragraph starts 100 words after the last and wraps at 1000: page 3 counted from 0
        // starts at 900, then 0, then 100. Starts are multiples of 100, so no paragraph runs past
        // word 999, but the same words return every ten paragraphs.
        for (int p = 0; p < 3; ++p)
            recipe.markup += Paragraph(WordRange((page * 3 + p) * 100 % 1000, 100));
        recipe.markup += QStringLiteral("<mbp:pagebreak/>\n");
    }
    recipe.markup += QStringLiteral("</body></html>\n");
    return recipe;
}
