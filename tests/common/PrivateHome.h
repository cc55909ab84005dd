#pragma once

#include <QString>

// Points HOME and the XDG folders at a fresh temporary folder for the rest of
// the process (removed at exit), so nothing a test does can reach the user's
// own files, even when the test program is started by hand. Call it first in
// initTestCase, before anything reads those paths. Returns the folder, or an
// empty text when it could not be made.
QString UsePrivateHome();
