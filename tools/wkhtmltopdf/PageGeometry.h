#pragma once

#include "Mupdf.h"

// The page in points: its size, the text area inside the margins, the body
// text size, and where the page numbers and running heads sit.
//
// Text size and margins are chosen together, as a book designer would: the
// body is sized for a line of about 66 characters across some seven tenths
// of the page's width (between 10 and 12.5 pt, more on pages larger than
// Letter), and the text area is as wide as such a line; what is left makes
// the side margins. On small pages the side margins keep at least 7 mm and
// the line holds as many characters as fit at 10 pt; only on pages too small
// for 35 characters at 10 pt does the text get smaller. The foot margin is a
// little deeper than the head margin, and both leave room for a line of
// smaller type: the running head above the text and the page number below.
struct PageGeometry {
    fz_rect page;
    fz_rect textArea;
    fz_rect coverArea;  // the page inside margins of 15/210 of its shorter side
    float bodyPoints = 11.5f;
    float furniturePoints = 9.0f;
    float headBaseline = 0;  // y of the running head's baseline
    float footBaseline = 0;  // y of the page number's baseline
};

// textPoints > 0 asks for that body size; the margins then follow it.
PageGeometry MakePageGeometry(int widthMm, int heightMm, double textPoints = 0);

constexpr float kPointsPerMm = 72.0f / 25.4f;
// Characters a comfortable line holds, and the width of an average
// character of running text in ems (spaces and punctuation included).
constexpr float kTargetCharacters = 66.0f;
constexpr float kAverageCharacterEm = 0.47f;
