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
        WriteMessage(outcome.error);
        return 1;
    }
    return 0;
}
