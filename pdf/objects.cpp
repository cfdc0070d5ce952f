/*
 * Turns the PDF object tree into PDF syntax. Each object's Write first records its starting stream
 * position in Position, then appends its text. Containers recurse into their members, and a stream
 * rewrites its Length entry before writing its dictionary and data. Dictionary entries sit in a
 * vector searched from the front, so insertion order is output order and lookups find the first
 * match. The Pdf* helpers make owned leaf objects for filling arrays and dictionaries.
 */
#include "pdf/objects.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vx {
namespace {

void Put(TStream& stream, std::string_view text) { stream.WriteString(text); }

}  // namespace

void TVxPDFRefObject::Write(TStream& stream) {
    // Taken before any text is appended, so Position is the offset of the object's first byte.
    Position = stream.Position();
    // For example, RefNumber 5 with Generation 0 gives "5 0 R".
    Put(stream, std::to_string(RefNumber) + " " + std::to_string(Generation) + " R");
}

void TVxPDFNumericObject::Write(TStream& stream) {
    Position = stream.Position();
    char text[40];
    // %.15g prints integral values without a decimal point or trailing zeros, so 612.0 becomes
    // "612" and 0.5 stays "0.5". The 40-byte buffer holds the longest text this format can give
    // for a double.
    const int length = std::snprintf(text, sizeof text, "%.15g", Value);
    Put(stream, std::string_view(text, static_cast<size_t>(length)));
}

void TVxPDFBooleanObject::Write(TStream& stream) {
    Position = stream.Position();
    // Value is stored as a byte, so any non-zero value is written as true.
    Put(stream, Value != 0 ? "true" : "false");
}

void TVxPDFStringObject::Write(TStream& stream) {
    Position = stream.Position();
    std::string text;
    // This reserves only the unescaped size; each escaped byte adds one more character.
    text.reserve(Value.size() + 2);
    text += '(';
    for (const char c : Value) {
        // Every parenthesis is escaped, not only unbalanced ones, so the string ends exactly at
        // the closing ')'. Bytes above 127 fall through to the default case unchanged.
        switch (c) {
            case '\b':
                text += "\\b";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\f':
                text += "\\f";
                break;
            case '\r':
                text += "\\r";
                break;
            case '(':
                text += "\\(";
                break;
            case ')':
                text += "\\)";
                break;
            case '\\':
                text += "\\\\";
                break;
            default:
                text += c;
                break;
        }
    }
    text += ')';
    Put(stream, text);
}

void TVxPDFNameObject::Write(TStream& stream) {
    Position = stream.Position();
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "/";
    for (const char c : Value) {
        const auto byte = static_cast<uint8_t>(c);
        // Space, control bytes and bytes above 127 become hex escapes, for example a space becomes
        // "#20" and 0xE9 becomes "#E9".
        if (byte < '!' || byte > '~') {
            text += '#';
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        } else {
            text += c;
        }
    }
    Put(stream, text);
}

TVxPDFArrayObject::~TVxPDFArrayObject() {
    // Owned members go last first.
    while (!Items.empty()) {
        Items.pop_back();
    }
}

void TVxPDFArrayObject::Write(TStream& stream) {
    Position = stream.Position();
    Put(stream, "[");
    for (const PdfMember& item : Items) {
        item.Get().Write(stream);
        Put(stream, " ");
    }
    Put(stream, "]");
}

TVxPDFDictionaryObject::~TVxPDFDictionaryObject() {
    // Like the array destructor, this destroys entries last first. Owned values are freed with
    // their PdfMember, and borrowed ones are left alone.
    while (!Entries.empty()) {
        Entries.pop_back();
    }
}

void TVxPDFDictionaryObject::Add(std::string_view key, std::unique_ptr<TVxPDFObject> value) {
    Entries.push_back(PdfEntry{std::string(key), PdfMember(std::move(value))});
}

void TVxPDFDictionaryObject::Insert(size_t position, std::string_view key,
                                    std::unique_ptr<TVxPDFObject> value) {
    // A position past the end appends: Insert(7, ...) on a dictionary with 3 entries puts the
    // entry at index 3.
    position = std::min(position, Entries.size());
    Entries.insert(Entries.begin() + static_cast<std::ptrdiff_t>(position),
                   PdfEntry{std::string(key), PdfMember(std::move(value))});
}

// The PdfMember constructor sets the value's NotOwned flag, and the caller must keep it alive as
// long as this dictionary.
void TVxPDFDictionaryObject::AddBorrowed(std::string_view key, TVxPDFObject& value) {
    Entries.push_back(PdfEntry{std::string(key), PdfMember(value)});
}

int64_t TVxPDFDictionaryObject::IndexOf(std::string_view key) const {
    for (size_t i = 0; i < Entries.size(); ++i) {
        if (Entries[i].Key == key) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

TVxPDFObject* TVxPDFDictionaryObject::Find(std::string_view key) const {
    const int64_t i = IndexOf(key);
    // The pointer is to the member's object, not to the entry, so adding entries that reallocate
    // the vector does not invalidate it.
    return i < 0 ? nullptr : &Entries[static_cast<size_t>(i)].Value.Get();
}

void TVxPDFDictionaryObject::Write(TStream& stream) {
    Position = stream.Position();
    Put(stream, "<< ");
    for (const PdfEntry& entry : Entries) {
        Put(stream, "/");
        // The key goes out verbatim after '/', with none of the hex escaping that name objects
        // get.
        Put(stream, entry.Key);
        Put(stream, " ");
        entry.Value.Get().Write(stream);
        Put(stream, "\n");
    }
    Put(stream, ">>");
}

// The Length entry exists from construction, so Write can find it and replace it where it stands.
TVxPDFStreamObject::TVxPDFStreamObject() { Dictionary.Add("Length", PdfNumber(0)); }

TVxPDFStreamObject::TVxPDFStreamObject(std::span<const uint8_t> bytes) : TVxPDFStreamObject() {
    SetData(std::make_unique<PdfMemoryData>(std::vector<uint8_t>(bytes.begin(), bytes.end())));
}

TVxPDFStreamObject::TVxPDFStreamObject(std::unique_ptr<PdfStreamData> data) : TVxPDFStreamObject() {
    SetData(std::move(data));
}

void TVxPDFStreamObject::SetData(std::unique_ptr<PdfStreamData> data) {
    data_ = std::move(data);
    // Null data gives DataLength 0, and Write then emits an empty body between the keywords.
    DataLength = data_ ? data_->Size() : 0;
}

void TVxPDFStreamObject::Write(TStream& stream) {
    Position = stream.Position();
    // The existing Length value is replaced in place, keeping its position among the entries. For
    // example, 1234 data bytes write "/Length 1234".
    const int64_t at = Dictionary.IndexOf("Length");
    if (at >= 0) {
        Dictionary.Entries[static_cast<size_t>(at)].Value.Reset(
            PdfNumber(static_cast<double>(DataLength)));
    } else {
        Dictionary.Add("Length", PdfNumber(static_cast<double>(DataLength)));
    }
    Dictionary.Write(stream);
    Put(stream, "\nstream\n");
    if (data_) {
        data_->WriteTo(stream);
    }
    // The line feed before "endstream" is not counted in Length, which covers only the data bytes.
    Put(stream, "\nendstream");
}

std::unique_ptr<TVxPDFObject> PdfName(std::string_view text) {
    return std::make_unique<TVxPDFNameObject>(text);
}
std::unique_ptr<TVxPDFObject> PdfNumber(double value) {
    return std::make_unique<TVxPDFNumericObject>(value);
}
std::unique_ptr<TVxPDFObject> PdfRef(int32_t number) {
    // The generation is always 0.
    return std::make_unique<TVxPDFRefObject>(number, 0);
}
std::unique_ptr<TVxPDFObject> PdfBool(bool value) {
    return std::make_unique<TVxPDFBooleanObject>(value);
}
std::unique_ptr<TVxPDFObject> PdfString(std::string_view text) {
    return std::make_unique<TVxPDFStringObject>(text);
}

}  // namespace vx
