#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _HyphenDict;

// Hyphenation points of words, from the system's hyphenation patterns
// (libhyphen's hyph_*.dic files) for a language. Each language's patterns
// are read once, when first asked for.
class Hyphenator {
public:
    explicit Hyphenator(std::string patternFolder = kPatternFolder);
    ~Hyphenator();
    Hyphenator(const Hyphenator &) = delete;
    Hyphenator &operator=(const Hyphenator &) = delete;

    // Whether there are patterns for the language ("en", "de-DE", "pt_BR").
    bool Knows(std::string_view language);
    // The places inside the word (a run of letters, UTF-8) where it may be
    // broken, as counts of characters before the break, rising; at least two
    // characters stay before a break and three after it.
    std::vector<size_t> Points(std::string_view language, std::string_view word);

    static constexpr const char *kPatternFolder = "/usr/share/hyphen";
    static constexpr size_t kLeastBefore = 2;
    static constexpr size_t kLeastAfter = 3;

private:
    struct Patterns;
    Patterns *PatternsFor(std::string_view language);
    std::string FileFor(const std::string &language) const;

    std::string folder_;
    std::map<std::string, std::unique_ptr<Patterns>> patterns_;
};

// The language's tag in lower case with '_' for '-', "" when it is blank.
std::string NormalLanguage(std::string_view language);
