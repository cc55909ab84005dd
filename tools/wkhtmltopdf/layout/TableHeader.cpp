/*
 * Finds a table's header rows once, in the constructor, and keeps pointers to them for later
 * lookups. The parsed tree must therefore outlive the object, and rows added afterwards are not
 * noticed. Rows of nested tables are never collected, since the search looks only at direct
 * children and at those of a row group.
 */
#include "layout/TableHeader.h"

#include "page/DomTools.h"

#include <algorithm>

namespace {

bool IsTag(fz_xml *node, std::string_view tag)
{
    return node && !IsText(node) && Lower(TagOf(node)) == tag;
}

} // namespace

TableHeader::TableHeader(fz_xml *table)
    : table_(table)
{
    // All children are scanned before the first row is tried, so a thead standing after a tbody
    // still wins. The first thead ends the search even if it has no rows.
    for (fz_xml *child = fz_xml_down(table); child; child = fz_xml_next(child)) {
        if (IsTag(child, "thead")) {
            TakeHeadRows(child);
            return;
        }
    }
    fz_xml *first = FirstRow(table);
    if (first && AllHeaderCells(first))
        rows_.push_back(first);
}

void TableHeader::TakeHeadRows(fz_xml *head)
{
    for (fz_xml *row = fz_xml_down(head); row; row = fz_xml_next(row)) {
        if (IsTag(row, "tr"))
            rows_.push_back(row);
    }
    inHead_ = !rows_.empty();
}

// The table's first row, in the table itself or in its first row group.
fz_xml *TableHeader::FirstRow(fz_xml *table)
{
    for (fz_xml *child = fz_xml_down(table); child; child = fz_xml_next(child)) {
        if (IsTag(child, "tr"))
            return child;
        if (IsTag(child, "tbody") || IsTag(child, "tfoot")) {
            for (fz_xml *row = fz_xml_down(child); row; row = fz_xml_next(row)) {
                if (IsTag(row, "tr"))
                    return row;
            }
            return nullptr;
        }
    }
    return nullptr;
}

bool TableHeader::AllHeaderCells(fz_xml *row)
{
    // Two th cells with blanks between them count 2 and pass; one td or stray word fails the row,
    // and so does a count of 0.
    int cells = 0;
    for (fz_xml *cell = fz_xml_down(row); cell; cell = fz_xml_next(cell)) {
        if (IsText(cell)) {
            if (!IsAllBlank(fz_xml_text(cell)))
                return false;
            continue;
        }
        if (!IsTag(cell, "th"))
            return false;
        ++cells;
    }
    return cells > 0;
}

bool TableHeader::Holds(fz_xml *node) const
{
    // Climbing from the node also finds text deep inside a header cell.
    for (fz_xml *at = node; at && at != table_; at = fz_xml_up(at)) {
        if (std::find(rows_.begin(), rows_.end(), at) != rows_.end())
            return true;
    }
    return false;
}
