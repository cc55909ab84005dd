#pragma once

#include <QString>

// Diagnostics for developers: the tool runner's errors, the tools' console
// output and the window's run trace. Never shown to the user.
using TraceSink = void (*)(const QString &text);

void Trace(const QString &text);
void TraceBytes(const char *text);

// Replaces the sink; nullptr restores the default (stderr, category tessaly.trace).
void SetTraceSink(TraceSink sink);
