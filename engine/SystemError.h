#pragma once

#include <QString>

// The system's own words for an errno value ("No space left on device"),
// in the user's language; safe on any thread.
QString SystemErrorText(int error);
