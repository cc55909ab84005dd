#include "LibmobiGuards.h"

#include "BigEndian.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHuffHeaderSize = 24;
constexpr size_t kPrefixTableEntries = 256;

} // namespace

void DropEmptyMetadata(MOBIData *data)
{
    if (!data)
        return;
    MOBIExthHeader **link = &data->eh;
    while (*link) {
        MOBIExthHeader *record = *link;
        if (record->data && record->size > 0) {
            link = &record->next;
            continue;
        }
        *link = record->next;
        std::free(record->data);
        std::free(record);
    }
}

bool HuffmanTableIsSound(const MOBIData *data)
{
    if (!data || !data->rh || data->rh->compression_type != MOBI_COMPRESSION_HUFFCDIC || !data->mh
        || !data->mh->huff_rec_index)
        return true;
    const size_t index = size_t(*data->mh->huff_rec_index) + mobi_get_kf8offset(data);
    const MOBIPdbRecord *huff = mobi_get_record_by_seqnumber(data, index);
    // libmobi refuses a missing or malformed table itself.
    if (!huff || !huff->data || huff->size < kHuffHeaderSize || std::memcmp(huff->data, "HUFF", 4) != 0)
        return true;
    const size_t tableOffset = Big32(huff->data + 8);
    if (tableOffset > huff->size || huff->size - tableOffset < kPrefixTableEntries * 4)
        return true;
    for (size_t i = 0; i < kPrefixTableEntries; ++i) {
        if ((Big32(huff->data + tableOffset + i * 4) & 0x1f) == 0)
            return false;
    }
    return true;
}
