#include "Trace.h"

#include <QLoggingCategory>
#include <atomic>

Q_LOGGING_CATEGORY(lcTrace, "tessaly.trace")

namespace {

void DefaultSink(const QString &text)
{
    qCDebug(lcTrace).noquote() << text;
}

std::atomic<TraceSink> g_sink{&DefaultSink};

} // namespace

void Trace(const QString &text)
{
    g_sink.load()(text);
}

void TraceBytes(const char *text)
{
    // Tools can write megabytes: skip the decoding when nobody reads it.
    if (g_sink.load() == &DefaultSink && !lcTrace().isDebugEnabled())
        return;
    Trace(QString::fromUtf8(text));
}

void SetTraceSink(TraceSink sink)
{
    g_sink.store(sink ? sink : &DefaultSink);
}
