#pragma once

#include "Mupdf.h"

#include <vector>

// The header rows of a table, which a table that goes on over a page
// break shows again at the top of the new page: the rows of its thead, or
// else its first row when all of that row's cells are th cells.
class TableHeader {
public:
    explicit TableHeader(fz_xml *table);

    fz_xml *Table() const { return table_; }
    const std::vector<fz_xml *> &Rows() const { return rows_; }
    // Whether the header's rows come from a thead.
    bool InHead() const { return inHead_; }
    // Whether the node is one of the header's rows or lies in one.
    bool Holds(fz_xml *node) const;

private:
    void TakeHeadRows(fz_xml *head);
    static fz_xml *FirstRow(fz_xml *table);
    static bool AllHeaderCells(fz_xml *row);

    fz_xml *table_;
    std::vector<fz_xml *> rows_;
    bool inHead_ = false;
};
