#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// Qt reads GIF but cannot write it, so the tests encode their own pictures.
// Takes an 8-bit indexed image (at most 256 colours); a colour whose alpha
// is 0 becomes the file's transparent colour.
QByteArray EncodeGif(const QImage &indexed);

// An animated GIF that loops forever: the frames are indexed images of one
// size sharing the first frame's colour table, each shown for delayMs.
QByteArray EncodeAnimatedGif(const QList<QImage> &frames, int delayMs);

// A w x h picture: left half opaque red, right half fully transparent when
// withHole is set, else opaque blue.
QImage MakeGifPicture(int w, int h, bool withHole);

bool WriteGif(const QString &path, const QImage &indexed);
