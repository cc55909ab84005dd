#pragma once

#include "Outcome.h"

#include <string>

// The page's file name: the book's file name with its extension replaced by .html.
std::string PageFileName(const std::string &bookPath);

// Unpacks the book into folder/PageFileName(book) and its pictures. On failure
// nothing it wrote stays behind. On success `note` says what the page leaves
// out, if anything.
Outcome ConvertBook(const std::string &bookPath, const std::string &folder, std::string &note);
