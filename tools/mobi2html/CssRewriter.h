#pragma once

#include "ResourceResolver.h"

#include <string>
#include <string_view>

// Points the style sheet's URLs at the written files and removes every other
// one, however it is spelt (escapes, quotes, url(), src(), image-set()), so
// rendering never reaches the network or a file outside the page: such a URL
// becomes `none`, an @import goes, a string holding a remote address becomes
// empty. A font face's src keeps only its first url() of a written font, or
// goes. Strings and URLs are written back in one plain form, so every parser
// reads the result as this one did. The result is safe inside a <style>
// element, and holds nothing that opens or closes a comment of the page.
std::string RewriteCss(std::string_view css, ResourceResolver &resolver);

// True when the text, read as CSS, holds anything RewriteCss would change
// for safety: a URL, an @import, a remote address in a string.
bool CssMayFetch(std::string_view css);
