#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/stream.h"

namespace vx {

// Base of every PDF object. Write appends the object's text to a stream (no separator before or
// after it) and first records the stream position in Position.
class TVxPDFObject {
public:
    TVxPDFObject() = default;
    TVxPDFObject(const TVxPDFObject&) = delete;
    TVxPDFObject& operator=(const TVxPDFObject&) = delete;
    virtual ~TVxPDFObject() = default;

    virtual void Write(TStream& stream) = 0;

    // 0 until registered as a numbered (indirect) object, then its number.
    int32_t ObjectNumber = 0;
    // Output position recorded by Write; the document writer stores the "obj" line's position
    // here. 64-bit so that documents beyond 2 GiB keep correct cross-reference offsets.
    int64_t Position = 0;
    // Non-zero: a container holding this object does not free it (see the borrowing adders).
    uint8_t NotOwned = 0;
};

// A reference "n g R" to a numbered object.
class TVxPDFRefObject final : public TVxPDFObject {
public:
    TVxPDFRefObject(int32_t number, int32_t generation)
        : RefNumber(number), Generation(generation) {}
    void Write(TStream& stream) override;

    int32_t RefNumber;
    int32_t Generation;
};

// A number, written as a plain integer when integral (the only kind this system writes) and
// otherwise with up to 15 significant digits.
class TVxPDFNumericObject final : public TVxPDFObject {
public:
    explicit TVxPDFNumericObject(double value) : Value(value) {}
    void Write(TStream& stream) override;

    double Value;
};

// "true" or "false".
class TVxPDFBooleanObject final : public TVxPDFObject {
public:
    explicit TVxPDFBooleanObject(bool value) : Value(value ? 1 : 0) {}
    void Write(TStream& stream) override;

    uint8_t Value;
};

// A literal string "(...)"; backspace, tab, line feed, form feed, carriage return, parentheses
// and backslash are escaped, every other byte is written unchanged.
class TVxPDFStringObject final : public TVxPDFObject {
public:
    explicit TVxPDFStringObject(std::string_view text) : Value(text) {}
    void Write(TStream& stream) override;

    std::string Value;
};

// A name "/...": bytes below '!' or above '~' are written as '#' and two uppercase hex digits.
class TVxPDFNameObject final : public TVxPDFObject {
public:
    explicit TVxPDFNameObject(std::string_view text) : Value(text) {}
    void Write(TStream& stream) override;

    std::string Value;
};

// One member of an array or dictionary: owned unless the object's NotOwned flag is set.
class PdfMember {
public:
    explicit PdfMember(std::unique_ptr<TVxPDFObject> owned)
        : object_(owned.get()), owned_(std::move(owned)) {}
    // Borrows: the caller keeps `object` alive as long as the container; sets its NotOwned flag.
    explicit PdfMember(TVxPDFObject& object) : object_(&object) { object.NotOwned = 1; }

    TVxPDFObject& Get() const { return *object_; }
    // Replaces the member by a new owned object; the old one is freed when it was owned.
    void Reset(std::unique_ptr<TVxPDFObject> owned) {
        object_ = owned.get();
        owned_ = std::move(owned);
    }

private:
    TVxPDFObject* object_;
    std::unique_ptr<TVxPDFObject> owned_;
};

// An array "[item item ]": every item is followed by one space.
class TVxPDFArrayObject final : public TVxPDFObject {
public:
    TVxPDFArrayObject() = default;
    ~TVxPDFArrayObject() override;
    void Write(TStream& stream) override;

    void Add(std::unique_ptr<TVxPDFObject> item) { Items.emplace_back(std::move(item)); }
    void AddBorrowed(TVxPDFObject& item) { Items.emplace_back(item); }

    std::vector<PdfMember> Items;
};

struct PdfEntry {
    std::string Key;  // without the slash; written as stored
    PdfMember Value;
};

// A dictionary "<< /Key value LF ... >>"; entries keep their insertion order and duplicate keys
// are not prevented.
class TVxPDFDictionaryObject final : public TVxPDFObject {
public:
    TVxPDFDictionaryObject() = default;
    ~TVxPDFDictionaryObject() override;
    void Write(TStream& stream) override;

    void Add(std::string_view key, std::unique_ptr<TVxPDFObject> value);
    // Inserts at `position` (clamped to the entry count).
    void Insert(size_t position, std::string_view key, std::unique_ptr<TVxPDFObject> value);
    void AddBorrowed(std::string_view key, TVxPDFObject& value);
    // The value of the first entry whose key equals `key`, or nullptr.
    TVxPDFObject* Find(std::string_view key) const;
    // Index of the first entry whose key equals `key`, or -1.
    int64_t IndexOf(std::string_view key) const;

    std::vector<PdfEntry> Entries;
};

// Where a stream object keeps its bytes until it is written. The document writer writes the
// bytes once; an implementation may keep them in memory or elsewhere (e.g. a spool file).
class PdfStreamData {
public:
    PdfStreamData() = default;
    PdfStreamData(const PdfStreamData&) = delete;
    PdfStreamData& operator=(const PdfStreamData&) = delete;
    virtual ~PdfStreamData() = default;

    virtual int64_t Size() const = 0;
    // Writes all bytes to `stream` (errors of the stream propagate).
    virtual void WriteTo(TStream& stream) = 0;
};

// Stream bytes held in memory.
class PdfMemoryData final : public PdfStreamData {
public:
    explicit PdfMemoryData(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
    void WriteTo(TStream& stream) override { stream.WriteBuffer(bytes_); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A stream: its dictionary (which always holds "Length"), "stream", the data, "endstream".
// Write first replaces the "Length" entry in place by DataLength.
class TVxPDFStreamObject final : public TVxPDFObject {
public:
    // No data; the dictionary holds the single entry Length 0.
    TVxPDFStreamObject();
    // A copy of `bytes`.
    explicit TVxPDFStreamObject(std::span<const uint8_t> bytes);
    // Takes over `data` (for instance spooled page data).
    explicit TVxPDFStreamObject(std::unique_ptr<PdfStreamData> data);
    void Write(TStream& stream) override;

    // Replaces the data; DataLength follows it.
    void SetData(std::unique_ptr<PdfStreamData> data);
    const PdfStreamData* Data() const { return data_.get(); }

    int64_t DataLength = 0;
    TVxPDFDictionaryObject Dictionary;

private:
    std::unique_ptr<PdfStreamData> data_;
};

// Convenience constructors for building dictionaries.
std::unique_ptr<TVxPDFObject> PdfName(std::string_view text);
std::unique_ptr<TVxPDFObject> PdfNumber(double value);
std::unique_ptr<TVxPDFObject> PdfRef(int32_t number);
std::unique_ptr<TVxPDFObject> PdfBool(bool value);
std::unique_ptr<TVxPDFObject> PdfString(std::string_view text);

// The numbered objects of one document, in number order. Owns them.
using PdfObjectList = std::vector<std::unique_ptr<TVxPDFObject>>;

// Appends `object` to `list` and sets its ObjectNumber to the list's new count (the first object
// is number 1). Returns the object, now owned by the list.
template <typename T>
T& RegisterObject(PdfObjectList& list, std::unique_ptr<T> object) {
    T& ref = *object;
    list.push_back(std::move(object));
    ref.ObjectNumber = static_cast<int32_t>(list.size());
    return ref;
}

}  // namespace vx
