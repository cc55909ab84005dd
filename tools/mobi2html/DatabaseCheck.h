#pragma once

#include "Outcome.h"

#include <cstdio>

// Cheap checks of the file's database header before libmobi reads it: a
// book of the right type whose record list fits the file, in order. libmobi
// sizes each record from the offsets, so an offset out of order would have it
// reserve gigabytes for a book of a few kilobytes.
Outcome CheckDatabaseHeader(FILE *file, long long fileSize);
