// core/wkhtmltopdf: renders the book's HTML page into a PDF.
//   wkhtmltopdf --page-width MM --page-height MM PAGE OUT
// On success it prints "pages N" (and a line on standard error for each
// picture it had to draw smaller or leave out); on failure one line on
// standard error.
#include "PageRenderer.h"
#include "ToolProcess.h"
#include "RenderArguments.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const ParsedArguments parsed = ParseRenderArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 2;
    }
    InstallToolLimits({"took too long to render the page", "the page could not be rendered (the renderer crashed)"});
    // The libraries under MuPDF (libjpeg among them) print on their own.
    const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    SilenceLibraries();
    const RenderOutcome outcome = RenderPage(parsed.request);
    // A failure is one line: its reason. Notes about pictures only go with
    // a PDF they concern.
    if (!outcome.ok) {
        WriteMessage(outcome.error);
        return 1;
    }
    for (const std::string &note : outcome.notes)
        WriteMessage(note);
    return out >= 0 && dprintf(out, "pages %d\n", outcome.pages) > 0 ? 0 : 1;
}
