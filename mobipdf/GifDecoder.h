#pragma once

#include "RgbPicture.h"

#include <QByteArray>

// Decodes the first frame of a GIF onto a white canvas the size of the
// GIF's logical screen (or of the frame, where that is larger): transparent
// and unpainted pixels are white, as a page shows them. A canvas over the
// picture budget is never allocated. A frame whose data breaks off keeps
// the rows decoded before the break. False when there is no frame at all.
bool DecodeGifOnWhite(const QByteArray &data, RgbPicture &picture);
