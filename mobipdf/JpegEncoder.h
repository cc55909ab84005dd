#pragma once

#include "RgbPicture.h"

#include <QByteArray>

// Encodes the picture as a baseline JFIF file at 96 pixels to the inch
// (one CSS pixel each) with the given quality. Empty when libjpeg fails.
QByteArray EncodeJpeg(const RgbPicture &picture, int quality);
