// core/wkhtmltopdf: runs the system's wkhtmltopdf with the options a book
// page needs, passing on the caller's arguments.
#include "RendererArgs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#ifndef TESSALY_RENDERER
#define TESSALY_RENDERER "/usr/bin/wkhtmltopdf"
#endif

int main(int argc, char *argv[])
{
    const std::vector<std::string> given(argv + 1, argv + argc);
    const std::vector<std::string> args = RendererArguments(given);

    std::vector<char *> childArgv;
    childArgv.push_back(const_cast<char *>(TESSALY_RENDERER));
    for (const std::string &arg : args)
        childArgv.push_back(const_cast<char *>(arg.c_str()));
    childArgv.push_back(nullptr);

    // The renderer must not need a display server.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execv(TESSALY_RENDERER, childArgv.data());

    std::fprintf(stderr, "wkhtmltopdf: cannot run %s: %s\n", TESSALY_RENDERER, std::strerror(errno));
    return 127;
}
