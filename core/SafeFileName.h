#pragma once

#include <string>

// File names that come from inputs (texture and image names, node and material names,
// script results) are reduced to one safe path component before they join an output
// folder.

// The name as one path component: "/" and "\" become "_", NUL and other control characters
// (below 0x20 and 0x7f) are dropped, leading dots are stripped, and an empty result
// becomes "_".
std::string safeFileNameComponent(const std::string& name);

// folder joined with fileName; false (and joined left empty) when the joined path does not
// lie directly inside the folder, compared lexically.
bool joinInsideFolder(const std::string& folder, const std::string& fileName, std::string& joined);
