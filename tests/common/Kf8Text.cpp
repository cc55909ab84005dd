/*
 * Joins a recipe's parts into one UTF-8 text and builds the indexes and FDST record that describe
 * it. A first pass writes the parts, notes where the targets fall and leaves placeholders of fixed
 * width for the links. Only then are the links filled in, since they may point to later parts. The
 * style sheet goes last, so it moves none of the offsets, which all count bytes.
 */
#include "Kf8Text.h"

#include "BookBytes.h"
#include "BookIndex.h"

#include <QRegularExpression>

namespace {

// insertAt returns the offset just inside the open body, where the fragment belongs when a reader
// puts the two together.
QByteArray Skeleton(const BookRecipe &recipe, int part, qsizetype &insertAt)
{
    QByteArray head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>"
        + recipe.title.toHtmlEscaped().toUtf8() + "</title>";
    if (!recipe.kf8Style.isEmpty())
        head += "<link href=\"kindle:flow:0001?mime=text/css\" rel=\"stylesheet\" type=\"text/css\"/>";
    head += "</head><body aid=\"" + Base32(quint32(part), 4) + "\">";
    insertAt = head.size();
    return head + "</body></html>";
}

struct Link {
    qsizetype at; // in the text
    QString target;
};

} // namespace

Kf8Text BuildKf8Text(const BookRecipe &recipe)
{
    // The first group tells a place from a link to it; the second is the name, which cannot hold a
    // '%'.
    static const QRegularExpression marker(QStringLiteral("%%(target|filepos):([^%]+)%%"));
    Kf8Text kf8;
    QList<Link> links;
    QList<IndexEntry> skeletons;
    QList<IndexEntry> fragments;
    QByteArray cncx;
    for (int part = 0; part < recipe.kf8Parts.size(); ++part) {
        qsizetype insertAt = 0;
        const qsizetype skeletonStart = kf8.text.size();
        const QByteArray skeleton = Skeleton(recipe, part, insertAt);
        kf8.text += skeleton;
        const qsizetype fragmentStart = kf8.text.size();
        const QString &markup = recipe.kf8Parts[part];
        qsizetype done = 0;
        for (auto it = marker.globalMatch(markup); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            kf8.text += markup.mid(done, m.capturedStart() - done).toUtf8();
            done = m.capturedEnd();
            if (m.captured(1) == QLatin1String("target")) {
                // A target marker leaves nothing in the text, so its offset is that of the byte
                // that comes next.
                kf8.targets.insert(m.captured(2), quint32(kf8.text.size()));
                kf8.targetPlaces.insert(m.captured(2), {part, quint32(kf8.text.size() - fragmentStart)});
            } else {
                // The placeholder is 34 bytes long, the same as the finished link. Any other
                // length would shift the targets, skeletons and fragments already noted.
                links.append({kf8.text.size(), m.captured(2)});
                kf8.text += QByteArray("kindle:pos:fid:0000:off:0000000000");
            }
        }
        kf8.text += markup.mid(done).toUtf8();
        const quint32 fragmentLength = quint32(kf8.text.size() - fragmentStart);

        skeletons.append({"SKEL" + QByteArray::number(part).rightJustified(10, '0'),
                          {{1}, {quint32(skeletonStart), quint32(skeleton.size())}}});
        // Taken before the aid is appended, so it points at the length that precedes the aid.
        const quint32 aidOffset = quint32(cncx.size());
        const QByteArray aid = "P-//*[@aid='" + Base32(quint32(part), 4) + "']";
        cncx += ForwardVarlen(quint32(aid.size())) + aid;
        // The entry's name is the insert position in the whole text, in ten digits: a skeleton at
        // 1000 with its body open at 180 gives 0000001180.
        fragments.append({QByteArray::number(skeletonStart + insertAt).rightJustified(10, '0'),
                          {{aidOffset}, {quint32(part)}, {quint32(part)}, {quint32(insertAt), fragmentLength}}});
    }
    for (const Link &link : links) {
        // An unknown name yields part 0, offset 0, so such a link leads to the start of the first
        // part.
        const auto place = kf8.targetPlaces.value(link.target);
        kf8.text.replace(link.at, 34,
                         "kindle:pos:fid:" + Base32(quint32(place.first), 4) + ":off:" + Base32(place.second, 10));
    }
    const quint32 flowEnd = quint32(kf8.text.size());
    QList<QPair<quint32, quint32>> flows{{0, flowEnd}};
    if (!recipe.kf8Style.isEmpty()) {
        kf8.text += recipe.kf8Style.toUtf8();
        flows.append({flowEnd, quint32(kf8.text.size())});
    }
    kf8.flowCount = int(flows.size());

    // The second number of each row is how many values the tag takes, so the rows must match the
    // value lists of the entries above in order and size.
    kf8.skeletonIndex = IndexRecords({{1, 1, 0x01}, {6, 2, 0x02}}, skeletons, 0);
    kf8.fragmentIndex = IndexRecords({{2, 1, 0x01}, {3, 1, 0x02}, {4, 1, 0x04}, {6, 2, 0x08}}, fragments, 1);
    PadTo4(cncx);
    kf8.fragmentIndex.append(cncx);

    kf8.fdst = "FDST";
    // The flow list starts at byte 12, after the four letters, this number and the count.
    AppendBig32(kf8.fdst, 12);
    AppendBig32(kf8.fdst, quint32(flows.size()));
    for (const auto &[start, end] : flows) {
        AppendBig32(kf8.fdst, start);
        AppendBig32(kf8.fdst, end);
    }
    return kf8;
}
