#pragma once

#include "ResourceResolver.h"

#include <string>
#include <string_view>

// Points the style sheet's url() references at the written files and removes
// remote ones (an url() becomes `none`, a remote @import goes), so rendering
// never reaches the network. The result is safe inside a <style> element.
std::string RewriteCss(std::string_view css, ResourceResolver &resolver);
