#include "NcxIndex.h"

#include "TextEncoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Far above any real book's table of contents, and what libmobi accepts.
constexpr uint32_t kMaxEntries = 1'000'000;
constexpr uint32_t kMaxIndexRecords = 10'000;
constexpr size_t kMaxTagValues = 100;

// Tags of an NCX entry, as the index's TAGX section numbers them.
constexpr uint8_t kTagFilepos = 1;
constexpr uint8_t kTagLabel = 3;
constexpr uint8_t kTagLevel = 4;
constexpr uint8_t kTagParent = 21;
constexpr uint8_t kTagFirstChild = 22;
constexpr uint8_t kTagLastChild = 23;

constexpr uint32_t kUtf8 = 65001;

// A bounded view of a record's bytes; every read past the end fails.
class Bytes {
public:
    Bytes(const unsigned char *data, size_t size) : data_(data), size_(size) {}
    explicit Bytes(const MOBIPdbRecord *record)
        : data_(record ? record->data : nullptr), size_(record && record->data ? record->size : 0)
    {
    }

    size_t size() const { return size_; }
    bool Has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
    bool Magic(size_t offset, const char *magic) const
    {
        return Has(offset, 4) && std::memcmp(data_ + offset, magic, 4) == 0;
    }
    std::optional<uint32_t> Big32(size_t offset) const
    {
        if (!Has(offset, 4))
            return std::nullopt;
        const unsigned char *p = data_ + offset;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }
    std::optional<uint16_t> Big16(size_t offset) const
    {
        if (!Has(offset, 2))
            return std::nullopt;
        return uint16_t(data_[offset] << 8 | data_[offset + 1]);
    }
    std::optional<uint8_t> At(size_t offset) const
    {
        return offset < size_ ? std::optional<uint8_t>(data_[offset]) : std::nullopt;
    }
    std::string_view Text(size_t offset, size_t length) const
    {
        return Has(offset, length) ? std::string_view(reinterpret_cast<const char *>(data_ + offset), length)
                                   : std::string_view();
    }

    // A number stored in 7-bit groups, the last one marked by its high bit;
    // pos moves past it, and end bounds it.
    std::optional<uint32_t> Varlen(size_t &pos, size_t end) const
    {
        uint32_t value = 0;
        for (int i = 0; i < 5 && pos < end && pos < size_; ++i) {
            const uint8_t byte = data_[pos++];
            value = value << 7 | (byte & 0x7F);
            if (byte & 0x80)
                return value;
        }
        return std::nullopt;
    }

private:
    const unsigned char *data_;
    size_t size_;
};

struct TagDefinition {
    uint8_t tag = 0;
    uint8_t valuesPerEntry = 0;
    uint8_t mask = 0;
    bool endsControlByte = false;
};

struct Layout {
    std::vector<TagDefinition> tags;
    size_t controlBytes = 0;
    uint32_t indexRecords = 0;
    uint32_t totalEntries = 0;
    uint32_t cncxRecords = 0;
    bool utf8 = false;
};

int BitCount(uint8_t value)
{
    int count = 0;
    for (; value; value &= uint8_t(value - 1))
        ++count;
    return count;
}

// The first record of the index: counts, encoding and the TAGX section
// that says how the entries store their tags.
std::optional<Layout> ReadLayout(const Bytes &header)
{
    const auto headerLength = header.Big32(4);
    const auto indexRecords = header.Big32(24);
    const auto encoding = header.Big32(28);
    const auto totalEntries = header.Big32(36);
    const auto cncxRecords = header.Big32(52);
    if (!header.Magic(0, "INDX") || !headerLength || !indexRecords || !totalEntries || !cncxRecords
        || !header.Magic(*headerLength, "TAGX") || *indexRecords > kMaxIndexRecords || *totalEntries > kMaxEntries)
        return std::nullopt;
    const auto tagxLength = header.Big32(*headerLength + 4);
    const auto controlBytes = header.Big32(*headerLength + 8);
    if (!tagxLength || !controlBytes || *tagxLength < 12 || !header.Has(*headerLength, *tagxLength))
        return std::nullopt;
    Layout layout;
    layout.indexRecords = *indexRecords;
    layout.totalEntries = *totalEntries;
    layout.cncxRecords = *cncxRecords;
    layout.utf8 = *encoding == kUtf8;
    size_t ends = 0;
    for (size_t at = *headerLength + 12; at + 4 <= *headerLength + *tagxLength; at += 4) {
        TagDefinition tag{*header.At(at), *header.At(at + 1), *header.At(at + 2), *header.At(at + 3) == 1};
        ends += tag.endsControlByte ? 1 : 0;
        layout.tags.push_back(tag);
    }
    if (ends != *controlBytes)
        return std::nullopt;
    layout.controlBytes = ends;
    return layout;
}

// How many values (or bytes of values) each tag of an entry holds, as its
// control bytes say.
struct TagCount {
    const TagDefinition *tag = nullptr;
    std::optional<uint32_t> values;  // value groups; otherwise...
    uint32_t valueBytes = 0;         // ...the bytes they take
};

// Reads one entry, [start, end) of the record, into entry.
bool ReadEntry(const Bytes &record, size_t start, size_t end, const Layout &layout, NcxIndexEntry &entry,
               uint32_t &labelOffset, bool &hasLabel)
{
    const auto labelLength = record.At(start);
    if (!labelLength)
        return false;
    size_t pos = start + 1 + *labelLength;
    const size_t controlStart = pos;
    pos += layout.controlBytes;
    if (pos > end)
        return false;
    std::vector<TagCount> counts;
    size_t control = controlStart;
    for (const TagDefinition &tag : layout.tags) {
        if (tag.endsControlByte) {
            ++control;
            continue;
        }
        if (control >= controlStart + layout.controlBytes || tag.mask == 0)
            return false;
        uint8_t value = *record.At(control) & tag.mask;
        if (value == 0)
            continue;
        TagCount count{&tag, std::nullopt, 0};
        if (value == tag.mask && BitCount(tag.mask) > 1) {
            const auto bytes = record.Varlen(pos, end);
            if (!bytes)
                return false;
            count.valueBytes = *bytes;
        } else if (value == tag.mask) {
            count.values = 1;
        } else {
            for (uint8_t mask = tag.mask; !(mask & 1); mask >>= 1)
                value >>= 1;
            count.values = value;
        }
        counts.push_back(count);
    }
    for (const TagCount &count : counts) {
        std::vector<uint32_t> values;
        if (count.values) {
            for (uint32_t n = *count.values * count.tag->valuesPerEntry; n > 0 && values.size() < kMaxTagValues; --n) {
                const auto value = record.Varlen(pos, end);
                if (!value)
                    return false;
                values.push_back(*value);
            }
        } else {
            const size_t stop = pos + count.valueBytes;
            while (pos < stop && values.size() < kMaxTagValues) {
                const auto value = record.Varlen(pos, std::min(end, stop));
                if (!value)
                    return false;
                values.push_back(*value);
            }
        }
        if (values.empty())
            continue;
        switch (count.tag->tag) {
        case kTagFilepos: entry.filepos = values[0]; break;
        case kTagLevel: entry.level = values[0]; break;
        case kTagParent: entry.parent = values[0]; break;
        case kTagFirstChild: entry.firstChild = values[0]; break;
        case kTagLastChild: entry.lastChild = values[0]; break;
        case kTagLabel:
            labelOffset = values[0];
            hasLabel = true;
            break;
        default: break;
        }
    }
    return true;
}

// Reads the entries of one index record, whose IDXT section says where
// each starts; the last one ends where the section does.
bool ReadEntries(const Bytes &record, const Layout &layout, std::vector<NcxIndexEntry> &entries,
                 std::vector<std::optional<uint32_t>> &labels)
{
    const auto headerLength = record.Big32(4);
    const auto idxt = record.Big32(20);
    const auto count = record.Big32(24);
    if (!record.Magic(0, "INDX") || !headerLength || !idxt || !count || !record.Magic(*idxt, "IDXT")
        || !record.Has(*idxt + 4, size_t(*count) * 2) || entries.size() + *count > layout.totalEntries)
        return false;
    for (uint32_t i = 0; i < *count; ++i) {
        const size_t start = *record.Big16(*idxt + 4 + 2 * i);
        const size_t end = i + 1 < *count ? *record.Big16(*idxt + 4 + 2 * (i + 1)) : *idxt;
        if (start < *headerLength || start >= end || end > *idxt)
            return false;
        NcxIndexEntry entry;
        uint32_t labelOffset = 0;
        bool hasLabel = false;
        if (!ReadEntry(record, start, end, layout, entry, labelOffset, hasLabel))
            return false;
        entries.push_back(std::move(entry));
        labels.push_back(hasLabel ? std::optional<uint32_t>(labelOffset) : std::nullopt);
    }
    return true;
}

// A label in the CNCX records: the offset's upper half picks the record,
// the lower half the place in it, where a length precedes the bytes.
std::string CncxString(const std::vector<const MOBIPdbRecord *> &cncx, uint32_t offset)
{
    const size_t record = offset >> 16;
    if (record >= cncx.size())
        return {};
    const Bytes bytes(cncx[record]);
    size_t pos = offset & 0xFFFF;
    const auto length = bytes.Varlen(pos, bytes.size());
    return length ? std::string(bytes.Text(pos, *length)) : std::string();
}

// Each entry's parent: the one it names, else the one whose child range
// holds it. Ranges are read only as far as the index is large.
std::vector<std::optional<size_t>> Parents(const std::vector<NcxIndexEntry> &entries)
{
    const size_t count = entries.size();
    std::vector<std::optional<size_t>> parents(count);
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].parent && *entries[i].parent < count && *entries[i].parent != i)
            parents[i] = *entries[i].parent;
    }
    size_t budget = 4 * count;
    for (size_t i = 0; i < count; ++i) {
        const NcxIndexEntry &entry = entries[i];
        if (!entry.firstChild || !entry.lastChild)
            continue;
        const size_t last = std::min<size_t>(*entry.lastChild, count - 1);
        for (size_t child = *entry.firstChild; child <= last && budget > 0; ++child, --budget) {
            if (!parents[child] && child != i)
                parents[child] = i;
        }
    }
    return parents;
}

bool NamesTree(const std::vector<NcxIndexEntry> &entries)
{
    return std::any_of(entries.begin(), entries.end(),
                       [](const NcxIndexEntry &entry) { return entry.parent || entry.firstChild; });
}

// The entries in the order of their tree, each with its depth from 1. An
// entry whose parents form a cycle starts a tree of its own.
std::vector<std::pair<size_t, int>> TreeOrder(const std::vector<NcxIndexEntry> &entries)
{
    const size_t count = entries.size();
    const std::vector<std::optional<size_t>> parents = Parents(entries);
    std::vector<std::vector<size_t>> children(count);
    for (size_t i = 0; i < count; ++i) {
        if (parents[i])
            children[*parents[i]].push_back(i);
    }
    std::vector<std::pair<size_t, int>> order;
    std::vector<bool> visited(count, false);
    const auto walk = [&](size_t root) {
        std::vector<std::pair<size_t, int>> stack{{root, 1}};
        while (!stack.empty()) {
            const auto [entry, depth] = stack.back();
            stack.pop_back();
            if (visited[entry])
                continue;
            visited[entry] = true;
            order.emplace_back(entry, depth);
            const std::vector<size_t> &below = children[entry];
            for (auto it = below.rbegin(); it != below.rend(); ++it)
                stack.emplace_back(*it, std::min<int>(depth + 1, int(kMaxNcxDepth)));
        }
    };
    for (size_t i = 0; i < count; ++i) {
        if (!parents[i])
            walk(i);
    }
    for (size_t i = 0; i < count; ++i) {
        if (!visited[i])
            walk(i);
    }
    return order;
}

} // namespace

std::optional<NcxIndex> ReadNcxIndex(const MOBIData *data)
{
    if (!mobi_exists_ncx(data))
        return std::nullopt;
    const size_t first = size_t(*data->mh->ncx_index) + mobi_get_kf8offset(data);
    const MOBIPdbRecord *record = mobi_get_record_by_seqnumber(data, first);
    const auto layout = ReadLayout(Bytes(record));
    if (!layout)
        return std::nullopt;
    NcxIndex index;
    index.utf8 = layout->utf8;
    std::vector<std::optional<uint32_t>> labels;
    for (uint32_t i = 0; i < layout->indexRecords; ++i) {
        record = record->next;
        if (!record || !ReadEntries(Bytes(record), *layout, index.entries, labels))
            return std::nullopt;
    }
    if (index.entries.size() != layout->totalEntries)
        return std::nullopt;
    std::vector<const MOBIPdbRecord *> cncx;
    for (uint32_t i = 0; i < layout->cncxRecords && record; ++i) {
        record = record->next;
        if (record)
            cncx.push_back(record);
    }
    for (size_t i = 0; i < index.entries.size(); ++i) {
        if (labels[i])
            index.entries[i].label = CncxString(cncx, *labels[i]);
    }
    return index;
}

bool NcxIsWalkable(const NcxIndex &index)
{
    const std::vector<NcxIndexEntry> &entries = index.entries;
    const size_t count = entries.size();
    for (const NcxIndexEntry &entry : entries) {
        if (!entry.level || (entry.parent && *entry.parent >= count)
            || (entry.firstChild && *entry.firstChild >= count) || (entry.lastChild && *entry.lastChild >= count))
            return false;
    }
    // Parent chains: each entry's depth found once, walking up to an entry
    // whose depth is known.
    std::vector<int> depth(count, -1);  // -1 unknown, -2 on the chain being walked
    std::vector<size_t> chain;
    for (size_t i = 0; i < count; ++i) {
        chain.clear();
        size_t at = i;
        int base = 0;
        for (;;) {
            if (depth[at] >= 0) {
                base = depth[at];
                break;
            }
            if (depth[at] == -2)
                return false;
            depth[at] = -2;
            chain.push_back(at);
            if (!entries[at].parent)
                break;
            at = *entries[at].parent;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            depth[*it] = ++base;
            if (size_t(base) > kMaxNcxDepth)
                return false;
        }
    }
    size_t ranges = 0;
    for (size_t i = 0; i < count; ++i) {
        const NcxIndexEntry &entry = entries[i];
        if (!entry.firstChild || !entry.lastChild || *entry.firstChild > *entry.lastChild)
            continue;
        ranges += *entry.lastChild - *entry.firstChild + 1;
        if (ranges > count)
            return false;
        for (size_t child = *entry.firstChild; child <= *entry.lastChild; ++child) {
            const NcxIndexEntry &candidate = entries[child];
            if (uint64_t(*candidate.level) == uint64_t(*entry.level) + 1 && candidate.parent != uint32_t(i))
                return false;
        }
    }
    return true;
}

std::vector<TocEntry> OldFormatTableOfContents(const NcxIndex &index)
{
    const std::vector<NcxIndexEntry> &entries = index.entries;
    std::vector<std::pair<size_t, int>> order;
    if (NamesTree(entries)) {
        order = TreeOrder(entries);
    } else {
        for (size_t i = 0; i < entries.size(); ++i) {
            const uint32_t level = entries[i].level.value_or(0);
            order.emplace_back(i, int(std::min<uint32_t>(level, kMaxNcxDepth - 1)) + 1);
        }
    }
    const LegacyEncoding encoding = index.utf8 ? LegacyEncoding::None : LegacyEncoding::Cp1252;
    std::vector<TocEntry> toc;
    for (const auto &[i, level] : order) {
        TocEntry entry;
        entry.level = level;
        entry.label = CollapseBlanks(EnsureUtf8(entries[i].label, encoding));
        if (entry.label.empty())
            continue;
        if (entries[i].filepos) {
            char target[40];
            std::snprintf(target, sizeof target, "part00000.html#%010u", unsigned(*entries[i].filepos));
            entry.target = target;
        }
        toc.push_back(std::move(entry));
    }
    return toc;
}

std::vector<uint64_t> NcxTargets(const NcxIndex &index)
{
    std::vector<uint64_t> targets;
    for (const NcxIndexEntry &entry : index.entries) {
        if (entry.filepos)
            targets.push_back(*entry.filepos);
    }
    return targets;
}
