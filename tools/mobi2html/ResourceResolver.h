#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class ResourceUse {
    Picture,   // src and similar attributes: pictures only
    StyleUrl,  // url() in style sheets: pictures and fonts
    FontFace,  // the src of a font face: fonts only
};

// Turns the book's internal references into the files written beside the page.
class ResourceResolver {
public:
    virtual ~ResourceResolver() = default;

    // The plain file name the page names the resource by, or nothing when the
    // reference names no resource the page may use.
    virtual std::optional<std::string> FileFor(std::string_view reference, ResourceUse use) = 0;

    // The text of a style sheet held in the book under this reference.
    virtual std::optional<std::string_view> StyleSheet(std::string_view reference) = 0;
};
