#include "BookConverter.h"
#include "ProcessGuard.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: mobi2html BOOK FOLDER\n", stderr);
        return 2;
    }
    InstallProcessGuards();
    const Outcome outcome = ConvertBook(argv[1], argv[2]);
    if (!outcome.ok) {
        std::fprintf(stderr, "%s\n", outcome.error.c_str());
        return 1;
    }
    return 0;
}
