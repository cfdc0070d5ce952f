/*
 * Fills and searches the JPEG marker and IPTC lists, keeping entries in insertion order.
 */
#include "io/metadata.h"

#include <algorithm>

namespace vx {

int TVxMarkerList::Add(uint8_t code, std::vector<uint8_t> data) {
    constexpr size_t kMaxMarkerData = 65535;
    if (data.size() > kMaxMarkerData) {
        data.resize(kMaxMarkerData);
    }
    markers_.push_back({code, std::move(data)});
    // The new marker is appended, so its index is the last one, Count() - 1.
    return Count() - 1;
}

void TVxMarkerList::Delete(int index) {
    if (index >= 0 && index < Count()) {
        markers_.erase(markers_.begin() + index);
    }
}

int TVxMarkerList::FindExif() const {
    static constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    for (size_t i = 0; i < markers_.size(); ++i) {
        const Marker& m = markers_[i];
        // A match needs code 0xE1 and data that begins with the six header bytes; shorter data is
        // skipped before comparing.
        if (m.code == 0xE1 && m.data.size() >= sizeof kExifHeader &&
            std::equal(std::begin(kExifHeader), std::end(kExifHeader), m.data.begin())) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TVxIPTCInfoList::Add(uint8_t record, uint8_t dataset, std::vector<uint8_t> data) {
    items_.push_back({record, dataset, std::move(data)});
}

}  // namespace vx
