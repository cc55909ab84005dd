#pragma once

#include "Outcome.h"

#include <string>
#include <string_view>

// Creates the folder with any missing parents.
Outcome MakeFolder(const std::string &folder);

// Writes folder/name under a scratch name in the same folder and renames it
// into place, so the name never holds a half-written file and an existing
// link at the name is replaced rather than followed.
Outcome WriteFileAtomically(const std::string &folder, const std::string &name, std::string_view data);

void RemoveFile(const std::string &folder, const std::string &name);
