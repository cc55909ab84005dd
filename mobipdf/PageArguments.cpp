/*
 * Builds the page options as one string; with text size 0 and page numbers on, A4 gives just
 * "--page-width 210 --page-height 297".
 */
#include "PageArguments.h"

#include "Options.h"

QString PageArguments(const COptions &options)
{
    QString arguments = QStringLiteral("--page-width %1 --page-height %2")
                            .arg(options.m_nPageWidth)
                            .arg(options.m_nPageHeight);
    if (options.m_nTextSize != 0)
        arguments += QStringLiteral(" --text-size %1").arg(options.m_nTextSize);
    if (!options.m_bPageNumbers)
        arguments += QStringLiteral(" --no-page-numbers");
    return arguments;
}
