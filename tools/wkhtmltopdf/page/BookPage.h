#pragma once

#include "Mupdf.h"
#include "StepResult.h"
#include "page/TocComment.h"

#include <string>
#include <vector>

// What the page says about the book, for the PDF's document information.
struct PageInfo {
    std::string title;
    std::vector<std::string> authors;
    std::string subject;
    std::string keywords;
    std::string language;
};

// The HTML page, parsed into MuPDF's DOM, with its metadata and the table
// of contents it carries.
class BookPage {
public:
    explicit BookPage(fz_context *ctx);
    ~BookPage();
    BookPage(const BookPage &) = delete;
    BookPage &operator=(const BookPage &) = delete;

    // Reads the page from the folder archive under the archive's rules.
    StepResult Load(fz_archive *folder, const std::string &pageName);

    fz_xml *Html() const { return html_; }
    fz_xml *Head() const { return head_; }
    fz_xml *Body() const { return body_; }
    const PageInfo &Info() const { return info_; }
    const std::vector<TocItem> &Toc() const { return toc_; }

private:
    bool LimitNesting(fz_buffer *&bytes);
    void ReadInfo();

    fz_context *ctx_;
    fz_xml *document_ = nullptr;
    fz_xml *html_ = nullptr;
    fz_xml *head_ = nullptr;
    fz_xml *body_ = nullptr;
    PageInfo info_;
    std::vector<TocItem> toc_;
};
