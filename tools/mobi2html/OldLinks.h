#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Turns the position links of an old (version 7 and earlier) book's text
// into HTML, as libmobi would have: filepos="N" becomes href="#N" with an
// anchor <a id="N"></a> at byte N of the text, recindex="N" becomes
// src="resourceM.img" with M = N - 1. Unlike libmobi it never fails: a link
// to a position outside the text is dropped, and an anchor that would fall
// inside a tag goes before it. `text` is the book's undecoded text;
// `moreTargets` are places that get an anchor although no link names them
// (those of the table of contents).
std::string RebuildOldLinks(std::string_view text, const std::vector<uint64_t> &moreTargets = {});
