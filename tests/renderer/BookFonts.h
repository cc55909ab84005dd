#pragma once

#include <QByteArray>

// Real font files for the tests of book fonts, from packages scripts/setup
// installs: a TrueType font (DejaVu Sans) and an OpenType font with CFF
// outlines (FreeSerif). Empty when missing.
QByteArray TrueTypeFont();
QByteArray OpenTypeCffFont();
