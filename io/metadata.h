#pragma once

// Containers for the metadata readers keep with an image: JPEG markers, IPTC records, the EXIF
// maker note, ICC profiles and TIFF imaging annotations. They hold what the readers put in and
// give it back unchanged; interpreting the contents is the job of whoever reads them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vx {

class TIOParams;

// The APP and COM markers of a JPEG file in file order, each a marker code (0xE0 = APP0 ..
// 0xEF = APP15, 0xFE = COM) with its data (at most 65535 bytes).
class TVxMarkerList {
public:
    struct Marker {
        uint8_t code = 0;
        std::vector<uint8_t> data;
        bool operator==(const Marker&) const = default;
    };

    int Count() const { return static_cast<int>(markers_.size()); }
    const Marker& operator[](int index) const { return markers_.at(static_cast<size_t>(index)); }
    // Adds a marker; data beyond 65535 bytes is cut off. Returns its index.
    int Add(uint8_t code, std::vector<uint8_t> data);
    void Delete(int index);
    void Clear() { markers_.clear(); }
    // Index of the first APP1 marker whose data is an EXIF block ("Exif\0\0"), or -1.
    int FindExif() const;
    bool operator==(const TVxMarkerList&) const = default;

private:
    std::vector<Marker> markers_;
};

// IPTC records as read: record number, data set number and the data set's bytes.
class TVxIPTCInfoList {
public:
    struct Item {
        uint8_t record = 0;
        uint8_t dataset = 0;
        std::vector<uint8_t> data;
        bool operator==(const Item&) const = default;
    };

    int Count() const { return static_cast<int>(items_.size()); }
    const Item& operator[](int index) const { return items_.at(static_cast<size_t>(index)); }
    void Add(uint8_t record, uint8_t dataset, std::vector<uint8_t> data);
    void Clear() { items_.clear(); }
    bool operator==(const TVxIPTCInfoList&) const = default;

private:
    std::vector<Item> items_;
};

// A directory of tags kept as bytes: the EXIF maker note copied as a little-endian IFD with its
// out-of-entry values appended after the entries.
class TVxTagsHandler {
public:
    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t>& Data() { return data_; }
    bool IsEmpty() const { return data_.empty(); }
    void Clear() { data_.clear(); }
    bool operator==(const TVxTagsHandler&) const = default;

private:
    std::vector<uint8_t> data_;
};

// An ICC colour profile as its raw bytes.
class TVxICC {
public:
    const std::vector<uint8_t>& Raw() const { return raw_; }
    void LoadFromBuffer(std::vector<uint8_t> bytes) { raw_ = std::move(bytes); }
    bool IsValid() const { return raw_.size() >= 128; }  // an ICC header is 128 bytes
    void Clear() { raw_.clear(); }

private:
    std::vector<uint8_t> raw_;
};

// Imaging annotations of a TIFF file (tag 32932) kept as raw blocks, one per page read.
class TVxImagingAnnot {
public:
    explicit TVxImagingAnnot(TIOParams* parent) : parent_(parent) {}
    TIOParams* Parent() const { return parent_; }
    const std::vector<std::vector<uint8_t>>& Blocks() const { return blocks_; }
    void AddBlock(std::vector<uint8_t> block) { blocks_.push_back(std::move(block)); }
    void Clear() { blocks_.clear(); }
    void CopyFrom(const TVxImagingAnnot& other) { blocks_ = other.blocks_; }

private:
    TIOParams* parent_;
    std::vector<std::vector<uint8_t>> blocks_;
};

}  // namespace vx
