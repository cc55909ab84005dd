// core/wkhtmltopdf: renders the book's HTML page into a PDF.
//   wkhtmltopdf --page-width MM --page-height MM PAGE OUT
// On success it prints "pages N"; on failure one line on standard error.
#include "PageRenderer.h"
#include "ProcessLimits.h"
#include "RenderArguments.h"

#include <cstdio>

int main(int argc, char **argv)
{
    const ParsedArguments parsed = ParseRenderArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 2;
    }
    InstallProcessLimits();
    const RenderOutcome outcome = RenderPage(parsed.request);
    for (const std::string &note : outcome.notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    if (!outcome.ok) {
        std::fprintf(stderr, "%s\n", outcome.error.c_str());
        return 1;
    }
    std::printf("pages %d\n", outcome.pages);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
