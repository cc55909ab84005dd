/*
 * Finds the places where a word may be hyphenated, with libhyphen and a folder of pattern files.
 * PatternsFor normalises the language, lets FileFor choose a file and caches the outcome, so the
 * folder is searched once per language. Points lowers the word, converts it to the patterns'
 * encoding and turns the library's marks into positions. Those positions count code points, not
 * bytes, so the number of characters has to agree on both sides before the marks are used.
 */
#include "page/Hyphenator.h"

#include <hyphen.h>
#include <iconv.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <dirent.h>
#include <sys/stat.h>

namespace {

bool IsFile(const std::string &path)
{
    struct stat info {};
    // stat follows links, so a link to a pattern file counts as one.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Decodes UTF-8 into code points; false on a broken sequence.
bool Decode(std::string_view text, std::u32string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A byte from 0x80 to 0xbf cannot start a character; it gets length 0 and the text is
        // refused, as is a sequence cut off by the end.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        // The mask keeps the lead byte's data bits: 0x1f for length 2, 0x0f for 3, 0x07 for 4. For
        // c3 a4 that is 3, then 3 << 6 | 0x24 = 0xe4.
        char32_t c = length == 1 ? lead : lead & (0x7f >> length);
        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out += c;
        i += length;
    }
    return true;
}

// The reverse of Decode: 0xe4 gives c3 (0xc0 | 3) and a4 (0x80 | 0x24).
void Encode(char32_t c, std::string &out)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// Lower case for the alphabets the patterns cover; the patterns are
// written in lower case.
char32_t Lower(char32_t c)
{
    // One code point becomes exactly one, so positions in the lowered word also hold for the
    // original. 0xd7 is the multiplication sign and has no lower case.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7))
        return c + 0x20;
    if (c >= 0x410 && c <= 0x42f)
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40f)
        return c + 0x50;
    // Capital and small letter are neighbours here: 0x100 becomes 0x101, the even code being the
    // capital. From 0x139 to 0x148 and 0x179 to 0x17e the capital is the odd one, so 0x141 becomes
    // 0x142.
    if (c >= 0x100 && c <= 0x17f && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149)
        return ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e)) ? (c & 1 ? c + 1 : c) : (c & 1 ? c : c + 1);
    return c;
}

} // namespace

// Owns one loaded pattern file and, where needed, the converter into its encoding; both go with
// it.
struct Hyphenator::Patterns {
    HyphenDict *dict = nullptr;
    iconv_t toDict = reinterpret_cast<iconv_t>(-1);  // when the patterns are not UTF-8

    ~Patterns()
    {
        if (toDict != reinterpret_cast<iconv_t>(-1))
            iconv_close(toDict);
        if (dict)
            hnj_hyphen_free(dict);
    }

    // The word in the patterns' encoding; false when it cannot be written so.
    bool Convert(const std::string &word, std::string &out)
    {
        if (dict->utf8) {
            out = word;
            return true;
        }
        // The room equals the word's UTF-8 length and is cut to what was written: "über" takes 5
        // bytes and shrinks to 4 in Latin-1. If the target needed more, iconv would fail and the
        // word would be refused.
        out.assign(word.size(), '\0');
        char *in = const_cast<char *>(word.data());
        size_t inLeft = word.size();
        char *to = out.data();
        size_t outLeft = out.size();
        // Resets the converter, which may still hold state from an earlier word that failed.
        iconv(toDict, nullptr, nullptr, nullptr, nullptr);
        if (iconv(toDict, &in, &inLeft, &to, &outLeft) == size_t(-1) || inLeft != 0)
            return false;
        out.resize(out.size() - outLeft);
        return true;
    }
};

// "de-DE" and " de_de" both become "de_de", so they share one cache entry and one file.
std::string NormalLanguage(std::string_view language)
{
    std::string out;
    for (const char c : language) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        out += c == '-' ? '_' : char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

Hyphenator::Hyphenator(std::string patternFolder) : folder_(std::move(patternFolder)) {}

Hyphenator::~Hyphenator() = default;

// Loads the patterns if need be, so a later call to Points finds them in the cache.
bool Hyphenator::Knows(std::string_view language)
{
    return PatternsFor(language) != nullptr;
}

// hyph_de_DE.dic for "de-de", else hyph_de.dic, else the first hyph_de_*.dic.
std::string Hyphenator::FileFor(const std::string &language) const
{
    const size_t cut = language.find('_');
    const std::string primary = language.substr(0, cut);
    if (primary.empty() || primary.size() > 8)
        return {};
    // Only a to z may enter the file name, so a language cannot lead to another folder.
    for (const char c : primary) {
        if (c < 'a' || c > 'z')
            return {};
    }
    if (cut != std::string::npos) {
        // Takes the two characters after the separator: "en_us" gives "US". For "de_1996" they are
        // "19", not letters, and the search goes on with the language alone.
        std::string region = language.substr(cut + 1, 2);
        for (char &c : region)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (region.size() == 2 && std::isalpha(static_cast<unsigned char>(region[0]))
            && std::isalpha(static_cast<unsigned char>(region[1])) && IsFile(folder_ + "/hyph_" + primary + "_" + region + ".dic"))
            return folder_ + "/hyph_" + primary + "_" + region + ".dic";
    }
    if (IsFile(folder_ + "/hyph_" + primary + ".dic"))
        return folder_ + "/hyph_" + primary + ".dic";
    // readdir promises no order, so the smallest name is kept and the choice stays the same on
    // every run: hyph_en_GB.dic before hyph_en_US.dic. found holds a full path, hence the cut at
    // the last slash before comparing.
    std::string found;
    if (DIR *dir = opendir(folder_.c_str())) {
        const std::string stem = "hyph_" + primary + "_";
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(stem, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".dic") == 0
                && (found.empty() || name < found.substr(found.rfind('/') + 1)))
                found = folder_ + "/" + name;
        }
        closedir(dir);
    }
    return found;
}

Hyphenator::Patterns *Hyphenator::PatternsFor(std::string_view language)
{
    const std::string key = NormalLanguage(language);
    const auto known = patterns_.find(key);
    if (known != patterns_.end())
        return known->second.get();
    auto patterns = std::make_unique<Patterns>();
    const std::string file = FileFor(key);
    if (!file.empty())
        patterns->dict = hnj_hyphen_load(file.c_str());
    if (patterns->dict && !patterns->dict->utf8) {
        // Patterns in another encoding are useless without a converter. They are freed and dict is
        // cleared, so the destructor does not free them again and the language counts as unknown.
        patterns->toDict = iconv_open(patterns->dict->cset, "UTF-8");
        if (patterns->toDict == reinterpret_cast<iconv_t>(-1)) {
            hnj_hyphen_free(patterns->dict);
            patterns->dict = nullptr;
        }
    }
    if (!patterns->dict)
        patterns.reset();
    // Taken before the move empties patterns. The cache keeps ownership, and a null is stored too,
    // so a language without patterns is not looked up again.
    Patterns *found = patterns.get();
    patterns_.emplace(key, std::move(patterns));
    return found;
}

// Each result is the number of letters before a possible break. Anything that goes wrong gives an
// empty list, so the word simply stays whole.
std::vector<size_t> Hyphenator::Points(std::string_view language, std::string_view word)
{
    std::vector<size_t> points;
    Patterns *patterns = PatternsFor(language);
    std::u32string letters;
    if (!patterns || !Decode(word, letters) || letters.size() < kLeastBefore + kLeastAfter)
        return points;
    std::string lower;
    for (const char32_t c : letters)
        Encode(Lower(c), lower);
    std::string coded;
    if (!patterns->Convert(lower, coded) || coded.empty() || coded.size() > 250)
        return points;
    // The patterns answer a mark per character of the word as they read it.
    const size_t characters = patterns->dict->utf8 ? letters.size() : coded.size();
    // If the counts differ, a mark could not be tied to its letter, so no break is offered.
    if (characters != letters.size())
        return points;
    // libhyphen asks for five bytes more than the word is long.
    std::vector<char> marks(coded.size() + 5, '0');
    char **replacements = nullptr;
    int *positions = nullptr;
    int *cuts = nullptr;
    if (hnj_hyphen_hyphenate2(patterns->dict, coded.data(), int(coded.size()), marks.data(), nullptr, &replacements,
                              &positions, &cuts) == 0) {
        // The mark at i - 1 belongs to the letter just before the break: i = 3 reads marks[2]. The
        // bounds keep kLeastBefore letters in front and kLeastAfter behind.
        for (size_t i = kLeastBefore; i + kLeastAfter <= letters.size(); ++i) {
            const bool replaced = replacements && replacements[i - 1];
            // Marks are digits, and an odd one allows a break: '1' is 0x31, with its lowest bit
            // set. A break that would change the spelling is left out, since a position alone
            // cannot express it.
            if ((marks[i - 1] & 1) && !replaced)
                points.push_back(i);
        }
    }
    // Normalising a UTF-8 word moves replacements without clearing where
    // they were: each is freed once.
    if (replacements) {
        // The set may hold a null, which free ignores. This runs after a failed call too, as the
        // arrays may have been allocated by then.
        std::set<char *> distinct(replacements, replacements + coded.size());
        for (char *replacement : distinct)
            std::free(replacement);
        std::free(replacements);
    }
    std::free(positions);
    std::free(cuts);
    return points;
}
