/*
 * Command line entry that converts one book into a folder. Exit status is 2 for wrong usage, 1 for
 * a failed conversion and 0 for success, even with a note; limits are installed before the book is
 * read.
 */
#include "BookConverter.h"
#include "ToolProcess.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: mobi2html BOOK FOLDER\n", stderr);
        return 2;
    }
    SilenceLibraries();
    InstallToolLimits({"took too long to unpack the book", "the book could not be read (the reader crashed)"});
    std::string note;
    const Outcome outcome = ConvertBook(argv[1], argv[2], note);
    if (!outcome.ok) {
        WriteMessage(outcome.error);
        return 1;
    }
    // Success is quiet unless the page lacks something the book holds.
    if (!note.empty())
        WriteMessage(note);
    return 0;
}
