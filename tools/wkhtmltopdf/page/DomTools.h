#pragma once

#include "Mupdf.h"

#include <string>
#include <string_view>
#include <vector>

// Small helpers over MuPDF's DOM. Those that change the tree catch MuPDF's
// errors themselves and return false (or nullptr), so callers holding C++
// objects are never unwound by MuPDF.

// HTML's void elements: never a child, never an end tag.
bool IsVoidElement(std::string_view tag);

// The element's tag, "" for a text node.
std::string_view TagOf(fz_xml *node);
bool IsText(fz_xml *node);
bool IsElement(fz_xml *node, std::string_view tag);
// The attribute's value, or nullptr.
const char *AttributeOf(fz_xml *node, const char *name);
bool HasClass(fz_xml *node, std::string_view name);
// The text of the node and everything in it, blanks collapsed.
std::string TextContent(fz_xml *node);

// The next node in document order after node, or after its whole subtree.
fz_xml *NextInOrder(fz_xml *node, fz_xml *root);
fz_xml *NextAfterSubtree(fz_xml *node, fz_xml *root);
// The elements of root's tree, root too, each after all those inside it.
std::vector<fz_xml *> ElementsInnermostFirst(fz_xml *root);

fz_xml *NewElement(fz_context *ctx, fz_xml *inDocument, const char *tag);
bool SetAttribute(fz_context *ctx, fz_xml *node, const char *name, std::string_view value);
bool RemoveAttribute(fz_context *ctx, fz_xml *node, const char *name);
bool InsertBefore(fz_context *ctx, fz_xml *existing, fz_xml *node);
bool AppendChild(fz_context *ctx, fz_xml *parent, fz_xml *node);
void Detach(fz_context *ctx, fz_xml *node);

// True for the blank characters of HTML.
bool IsBlank(char c);
bool IsAllBlank(std::string_view text);
std::string_view Trim(std::string_view text);

// ASCII letters in lower case (tag, property and keyword names).
std::string Lower(std::string_view text);
