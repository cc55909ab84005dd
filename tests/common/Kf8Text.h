#pragma once

#include "BookWriter.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The version 8 text of a test book and the records that find its pieces.
// Each part is stored as a skeleton (the XHTML document around an empty
// body) followed by one fragment (the body's content); a style sheet is a
// second flow. The skeleton and fragment indexes say where each piece lies
// and where the fragment goes back in; the FDST record says where each flow
// lies.
struct Kf8Text {
    QByteArray text;                 // flow 0 (the parts), then the style flow
    int flowCount = 1;
    QMap<QString, quint32> targets;  // each %%target%%'s offset in text
    QMap<QString, QPair<int, quint32>> targetPlaces; // each %%target%%'s part and offset in its fragment
    QList<QByteArray> skeletonIndex; // INDX records: the header with TAGX, then the entries
    QList<QByteArray> fragmentIndex; // the same, then the CNCX record with the fragments' aids
    QByteArray fdst;
};

Kf8Text BuildKf8Text(const BookRecipe &recipe);
