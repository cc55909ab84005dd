#pragma once

#include <string>
#include <string_view>

// Turns the position links of an old (version 7 and earlier) book's text
// into HTML, as libmobi would have: filepos="N" becomes href="#N" with an
// anchor <a id="N"></a> at byte N of the text, recindex="N" becomes
// src="resourceM.img" with M = N - 1. Unlike libmobi it never fails: a link
// to a position outside the text is dropped, and an anchor that would fall
// inside a tag goes before it. `text` is the book's undecoded text.
std::string RebuildOldLinks(std::string_view text);
