#include "KindleSamples.h"

#include <QList>

namespace {

QByteArray PdfString(const QString &text)
{
    QByteArray out("(");
    for (const char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    return out + ')';
}

void AppendLittle32(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

} // namespace

// Objects: 1 catalog, 2 page tree, 3 font, 4 information, 5 outline root,
// then per page its page and content objects, then the bookmarks, then the
// XMP metadata.
QByteArray MakePdf(int pages, int widthPt, int heightPt, const QStringList &bookmarks, const QByteArray &xmp)
{
    QList<QByteArray> objects(5);
    const auto pageObject = [](int page) { return 6 + 2 * page; };
    const int firstBookmark = 6 + 2 * pages;
    const int metadata = firstBookmark + int(bookmarks.size());
    objects[0] = "<< /Type /Catalog /Pages 2 0 R"
        + QByteArray(bookmarks.isEmpty() ? "" : " /Outlines 5 0 R /PageMode /UseOutlines")
        + (xmp.isEmpty() ? QByteArray() : " /Metadata " + QByteArray::number(metadata) + " 0 R") + " >>";
    QByteArray kids;
    for (int page = 0; page < pages; ++page)
        kids += QByteArray::number(pageObject(page)) + " 0 R ";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    objects[3] = "<< /Title (Publisher Title) /Author (Publisher Author) >>";
    const int count = int(bookmarks.size());
    objects[4] = "<< /Type /Outlines /Count " + QByteArray::number(count)
        + (count ? " /First " + QByteArray::number(firstBookmark) + " 0 R /Last "
                       + QByteArray::number(firstBookmark + count - 1) + " 0 R"
                 : QByteArray())
        + " >>";
    for (int page = 0; page < pages; ++page) {
        const QByteArray content = "BT /F1 24 Tf 36 " + QByteArray::number(heightPt - 60) + " Td (Page "
            + QByteArray::number(page + 1) + ") Tj ET";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(widthPt) + ' '
                       + QByteArray::number(heightPt) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents "
                       + QByteArray::number(pageObject(page) + 1) + " 0 R >>");
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
                       + "\nendstream");
    }
    for (int i = 0; i < count; ++i) {
        QByteArray item = "<< /Title " + PdfString(bookmarks[i]) + " /Parent 5 0 R /Dest ["
            + QByteArray::number(pageObject(qMin(i, pages - 1))) + " 0 R /Fit]";
        if (i > 0)
            item += " /Prev " + QByteArray::number(firstBookmark + i - 1) + " 0 R";
        if (i + 1 < count)
            item += " /Next " + QByteArray::number(firstBookmark + i + 1) + " 0 R";
        objects.append(item + " >>");
    }
    if (!xmp.isEmpty())
        objects.append("<< /Type /Metadata /Subtype /XML /Length " + QByteArray::number(xmp.size())
                       + " >>\nstream\n" + xmp + "\nendstream");

    QByteArray pdf("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1)
        + " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

BookRecipe ReplicaBook(const QByteArray &pdf, const QString &title, const QStringList &authors)
{
    BookRecipe recipe;
    recipe.format = BookRecipe::Format::Replica;
    recipe.title = title;
    recipe.authors = authors;
    recipe.replicaPdf = pdf;
    return recipe;
}

// A Topaz file is a series of headers after "TPZ0" and their count; each is
// 'c' and its type as a length-prefixed string, then the number and places
// of its blocks; the blocks follow an '@'.
QByteArray TopazFile()
{
    QByteArray out("TPZ0");
    out.append(char(1));
    out.append('c');
    out.append(char(8));
    out += "metadata";
    out.append(char(1)); // one block
    out.append(char(0)); // at 0 after the '@'
    out.append(char(32)); // of 32 bytes
    out.append(char(0));
    out.append('@');
    out += QByteArray(64, '\x11');
    return out;
}

// A KFX container's header: "CONT", version, header length, then the
// container information's offset and length, all little-endian.
QByteArray KfxFile()
{
    QByteArray out("CONT");
    out.append(char(2));
    out.append(char(0));
    AppendLittle32(out, 18); // the header ends here
    AppendLittle32(out, 18); // where the container information starts
    AppendLittle32(out, 4);
    out += QByteArray("\xE0\x01\x00\xEA", 4); // Ion binary version marker
    out += QByteArray(96, '\0');
    return out;
}

QByteArray KfxDrmFile()
{
    return QByteArray("\xEA" "DRMION\xEE", 8) + QByteArray(120, '\x5a');
}
