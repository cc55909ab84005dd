#pragma once

#include <QString>

class COptions;

// The renderer's options for the page from the user's choices: the page
// size always; the text size only when one was chosen, and
// "--no-page-numbers" only when the pages are to carry none.
QString PageArguments(const COptions &options);
