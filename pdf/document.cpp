/*
 * Builds a PDF in memory and writes it out in one go. An unlinked temporary spool keeps encoded
 * stream data out of memory: SpoolFile buffers appends and writes them with pwrite, and each
 * Segment names a byte range that is copied back when the file is written. NewPdfDocument
 * registers the catalog and the shared resources, and AddPageObject registers pages.
 * FinishPdfDocument then adds the page tree, the information dictionary, the XMP metadata and, for
 * an archival document, the output intent. It writes every object in number order, then the
 * cross-reference table, then a trailer whose ID is a SHA-256 of all bytes before it.
 */
#include "pdf/document.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "codecs/encoders/flate.h"
#include "io/sha256.h"
#include "platform/system.h"

namespace vx {

// The default PdfClock; the tm_gmtoff of its result decides which zone DatesOf writes.
std::tm PdfLocalNow() { return platform::LocalNow(); }

// The spool's file: appends are gathered in a buffer and written with write(2) in large pieces;
// any write that fails raises the stream error with the system's reason at once, so a full
// temporary directory can never leave a page's data silently short.
class PdfSpool::SpoolFile final : public TStream {
public:
    // `folder` names where the file lives, for the message when it cannot grow.
    SpoolFile(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {
        // Reserved once so appends below one chunk do not reallocate; a single large Write can
        // still grow it past kChunk before Drain runs.
        pending_.reserve(kChunk);
    }
    ~SpoolFile() override { close(fd_); }

    size_t Read(std::span<uint8_t> buffer) override {
        // Pending bytes exist only in memory, so they are flushed first or pread would miss them.
        // The loop retries on EINTR and stops early at end of file or on an error, returning a
        // short count that Segment::WriteTo turns into an error.
        Drain();
        size_t total = 0;
        while (total < buffer.size()) {
            const ssize_t got = pread(fd_, buffer.data() + total, buffer.size() - total,
                                      static_cast<off_t>(position_));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            total += static_cast<size_t>(got);
            position_ += got;
        }
        return total;
    }

    size_t Write(std::span<const uint8_t> buffer) override {
        // A write at exactly Size() is an append and is buffered; anything else, such as after
        // Seek(0, kBegin) on a 100-byte file, goes straight to disk.
        if (position_ != Size()) {
            // Not an append: write in place, after what is pending.
            Drain();
            WriteAt(buffer.data(), buffer.size(), position_);
            position_ += static_cast<int64_t>(buffer.size());
            // In-place writes can run past the end: at position 90 with 100 bytes on disk, a
            // 20-byte write leaves on_disk_ at 110.
            on_disk_ = std::max(on_disk_, position_);
            return buffer.size();
        }
        pending_.insert(pending_.end(), buffer.begin(), buffer.end());
        position_ += static_cast<int64_t>(buffer.size());
        // Flushes once the buffer reaches 64 KiB, so most appends cost no system call.
        if (pending_.size() >= kChunk) {
            Drain();
        }
        return buffer.size();
    }

    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t base = origin == SeekOrigin::kBegin     ? 0
                             : origin == SeekOrigin::kCurrent ? position_
                                                              : Size();
        // Only negative results are clamped; a position past the end is allowed and a later Write
        // there leaves a hole.
        position_ = std::max<int64_t>(0, base + offset);
        return position_;
    }

    // Counts pending bytes too, so Write can recognise an append before anything has been drained.
    int64_t Size() const override { return on_disk_ + static_cast<int64_t>(pending_.size()); }

private:
    static constexpr size_t kChunk = size_t{1} << 16;

    // Pending bytes always follow the bytes on disk, so they go at offset on_disk_.
    void Drain() {
        if (!pending_.empty()) {
            WriteAt(pending_.data(), pending_.size(), on_disk_);
            on_disk_ += static_cast<int64_t>(pending_.size());
            pending_.clear();
        }
    }

    // Loops because pwrite may write less than asked, and retries on EINTR. A zero-byte write is
    // reported as ENOSPC, since errno does not explain it.
    void WriteAt(const uint8_t* data, size_t length, int64_t offset) {
        while (length > 0) {
            const ssize_t done = pwrite(fd_, data, length, static_cast<off_t>(offset));
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                // What was pending is dropped: the document this spool serves cannot be completed.
                pending_.clear();
                throw EVxStreamError(StreamWriteErrorText(done < 0 ? errno : ENOSPC) +
                                     " in the temporary folder " + folder_ +
                                     " (TMPDIR names another)");
            }
            data += done;
            length -= static_cast<size_t>(done);
            offset += done;
        }
    }

    int fd_;
    std::string folder_;
    std::vector<uint8_t> pending_;
    int64_t on_disk_ = 0;
    int64_t position_ = 0;
};

// A byte range of the spool file.
class PdfSpool::Segment final : public PdfStreamData {
public:
    // Holds only a reference to the file, so the spool must outlive every segment written from it.
    Segment(SpoolFile& file, int64_t offset, int64_t size)
        : file_(file), offset_(offset), size_(size) {}
    int64_t Size() const override { return size_; }
    void WriteTo(TStream& stream) override {
        // The file's position is saved and restored around the copy, so other users of the spool
        // stream find it where they left it. CopyFrom reads through SpoolFile::Read, which drains
        // pending bytes first.
        const int64_t end = file_.Position();
        file_.SetPosition(offset_);
        const int64_t copied = stream.CopyFrom(file_, size_);
        file_.SetPosition(end);
        if (copied != size_) {
            throw EVxStreamError("Stream read error");
        }
    }

private:
    SpoolFile& file_;
    int64_t offset_;
    int64_t size_;
};

PdfSpool::PdfSpool() {
    const std::string folder = platform::TempDirectory();
    std::string name = folder + "vellumex-pdf-XXXXXX";
    // mkostemp replaces the XXXXXX in place, so `name` holds the real path afterwards; O_CLOEXEC
    // keeps child processes from inheriting the descriptor.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        throw EVxFileCreateError("Cannot create file \"" + name + "\". " + std::strerror(errno));
    }
    // Gone from the directory at once: nothing is left behind however the process ends.
    unlink(name.c_str());
    file_ = std::make_unique<SpoolFile>(fd, folder);
}

PdfSpool::~PdfSpool() = default;

TStream& PdfSpool::BeginData() {
    // Only one segment can be open at a time, because begin_ holds a single start offset.
    begin_ = file_->Seek(0, SeekOrigin::kEnd);
    return *file_;
}

std::unique_ptr<PdfStreamData> PdfSpool::EndData(int64_t size) {
    // Example: BeginData at offset 1000 and 500 bytes written. EndData(300) yields 1000..1300,
    // while EndData() or EndData(900) yields all 500 bytes. Trimmed bytes stay in the file unused.
    const int64_t written = file_->Seek(0, SeekOrigin::kEnd) - begin_;
    if (size < 0 || size > written) {
        size = written;
    }
    return std::make_unique<Segment>(*file_, begin_, size);
}

std::unique_ptr<PdfStreamData> PdfSpool::Store(std::span<const uint8_t> bytes) {
    BeginData().WriteBuffer(bytes);
    return EndData();
}

TVxPDFDictionaryObject& PdfDocument::XObjects() const {
    // The cast and dereference rely on NewPdfDocument having added "XObject" as a dictionary.
    return static_cast<TVxPDFDictionaryObject&>(*Resources->Find("XObject"));
}

PdfSpool& PdfDocument::Spool() {
    // Created lazily, so a document that never spools creates no temporary file.
    if (!spool_) {
        spool_ = std::make_unique<PdfSpool>();
    }
    return *spool_;
}

std::unique_ptr<PdfDocument> NewPdfDocument() {
    auto document = std::make_unique<PdfDocument>();
    auto catalog = std::make_unique<TVxPDFDictionaryObject>();
    catalog->Add("Type", PdfName("Catalog"));
    // Registered first so the catalog is object 1, which the trailer's "/Root 1 0 R" depends on;
    // the resources dictionary then gets number 2.
    document->Catalog = &RegisterObject(document->Objects, std::move(catalog));

    auto resources = std::make_unique<TVxPDFDictionaryObject>();
    auto procset = std::make_unique<TVxPDFArrayObject>();
    procset->Add(PdfName("PDF"));
    procset->Add(PdfName("ImageB"));
    resources->Add("ProcSet", std::move(procset));
    resources->Add("XObject", std::make_unique<TVxPDFDictionaryObject>());
    document->Resources = &RegisterObject(document->Objects, std::move(resources));
    return document;
}

std::vector<uint8_t> LoadSrgbProfile() {
    // The path is fixed at build time by the VX_SRGB_PROFILE macro.
    const std::string path = VX_SRGB_PROFILE;
    const std::string hint =
        "the sRGB colour profile " + path + " that PDF/A output needs (package icc-profiles-free)";
    std::vector<uint8_t> bytes;
    try {
        TFileStream file(path, FileMode::kOpenRead);
        const int64_t size = file.Size();
        // An ICC profile for sRGB is a few kilobytes; anything huge is not one.
        if (size > (int64_t{1} << 20)) {
            throw std::runtime_error(hint + " is larger than 1 MiB");
        }
        bytes.resize(static_cast<size_t>(size));
        // A short read means the file changed or could not be read, and is reported like a missing
        // file.
        if (file.Read(bytes) != bytes.size()) {
            throw std::runtime_error(hint + " cannot be read in full");
        }
    } catch (const EVxFileOpenError& e) {
        // Only open failures are translated here; other exceptions pass through unchanged.
        throw std::runtime_error(hint + ": " + e.what());
    }
    // The header: size at 0, device class at 12, colour space "RGB " at 16, "acsp" at 36.
    if (bytes.size() < 128 || std::memcmp(bytes.data() + 16, "RGB ", 4) != 0 ||
        std::memcmp(bytes.data() + 36, "acsp", 4) != 0) {
        throw std::runtime_error(hint + " is not an RGB ICC profile");
    }
    return bytes;
}

void MakeArchival(PdfDocument& document, std::vector<uint8_t> profile) {
    // Only marks the document; WriteDocument adds the output intent and the PDF/A identification
    // when the file is written.
    document.Archival = true;
    document.OutputProfile = std::move(profile);
}

TVxPDFDictionaryObject& AddPageObject(PdfDocument& document, int32_t content_number,
                                      std::unique_ptr<TVxPDFArrayObject> media_box) {
    auto page = std::make_unique<TVxPDFDictionaryObject>();
    page->Add("Type", PdfName("Page"));
    page->Add("Resources", PdfRef(document.Resources->ObjectNumber));
    page->Add("MediaBox", std::move(media_box));
    page->Add("Contents", PdfRef(content_number));
    TVxPDFDictionaryObject& registered = RegisterObject(document.Objects, std::move(page));
    document.Pages.push_back(&registered);
    return registered;
}

namespace {

// Left-pads with zeros and never truncates: Padded(1234, 10) gives "0000001234".
std::string Padded(int64_t value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<size_t>(width) - text.size(), '0');
    }
    return text;
}

// The code points of UTF-8 text; bytes that are not valid UTF-8 become U+FFFD, and control
// characters other than tab and line feed a space (XML cannot hold them, and a carriage return
// would come back from the metadata as a line feed).
std::u32string CodePoints(const std::string& utf8) {
    // Example: "é" (C3 A9) gives 0x03 << 6 | 0x29 = 0xE9. An overlong "C0 80" fails the min check
    // and advances one byte, so the lone 80 then fails too, giving two U+FFFD. A sequence cut
    // short at the end of the text also yields one U+FFFD per byte.
    std::u32string out;
    const auto byte = [&utf8](size_t i) { return static_cast<uint8_t>(utf8[i]); };
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t lead = byte(i);
        int extra = 0;
        uint32_t code = 0xFFFD;
        uint32_t min = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, code = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, code = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, code = lead & 0x07, min = 0x10000;
        }
        // Lead bytes that are continuation bytes (80–BF) or F8 and above set no extra bytes and
        // are therefore invalid.
        bool valid = lead < 0x80 || extra > 0;
        for (int k = 1; valid && k <= extra; ++k) {
            valid = i + static_cast<size_t>(k) < utf8.size() && (byte(i + k) & 0xC0) == 0x80;
            if (valid) {
                code = (code << 6) | (byte(i + k) & 0x3F);
            }
        }
        if (!valid || code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
        // The noncharacters U+FFFE and U+FFFF become spaces as well.
        if ((code < 0x20 && code != '\t' && code != '\n') || code == 0xFFFE || code == 0xFFFF) {
            code = ' ';
        }
        out += static_cast<char32_t>(code);
    }
    return out;
}

// An information text as PDF keeps it: plain ASCII as it is; anything else as UTF-16BE behind
// the byte-order mark FE FF, which readers take for Unicode.
std::string InformationText(const std::u32string& text) {
    // Pure ASCII stays single-byte, one byte per code point.
    if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; })) {
        return std::string(text.begin(), text.end());
    }
    std::string out = "\xFE\xFF";
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    };
    for (char32_t c : text) {
        uint32_t code = c;
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives the units D83D and DE00. Inputs
        // come from CodePoints, so no surrogates or values above 0x10FFFF arrive here.
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 | (code >> 10));
            unit(0xDC00 | (code & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

// The text as UTF-8 for XML content, with &, < and > escaped.
std::string XmlText(const std::u32string& text) {
    // Quotes are not escaped, so the result suits element content only, as XmpPacket uses it.
    // Example: U+00E9 becomes C3 A9.
    std::string out;
    for (const char32_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code == '&') {
            out += "&amp;";
        } else if (code == '<') {
            out += "&lt;";
        } else if (code == '>') {
            out += "&gt;";
        } else if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// The document date in the two spellings: PDF's "D:yyyymmddhhmmssZ" (or "+hh'mm'") and XMP's
// "yyyy-mm-ddThh:mm:ssZ" (or "+hh:mm").
struct DocumentDates {
    std::string pdf;
    std::string xmp;
};

DocumentDates DatesOf(const std::tm& t) {
    // tm_gmtoff is seconds east of UTC, and leftover seconds are dropped. Example: 5400 gives 90
    // minutes, so "+01'30'" and "+01:30"; -18000 gives "-05'00'".
    const long offset_minutes = t.tm_gmtoff / 60;
    char pdf_zone[16] = "Z";
    char xmp_zone[16] = "Z";
    if (offset_minutes != 0) {
        const char sign = offset_minutes < 0 ? '-' : '+';
        const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        // The "% 100" keeps the hours at two digits so the zone always fits the 16-byte buffer.
        std::snprintf(pdf_zone, sizeof pdf_zone, "%c%02ld'%02ld'", sign, magnitude / 60 % 100,
                      magnitude % 60);
        std::snprintf(xmp_zone, sizeof xmp_zone, "%c%02ld:%02ld", sign, magnitude / 60 % 100,
                      magnitude % 60);
    }
    char pdf[80];
    char xmp[80];
    std::snprintf(pdf, sizeof pdf, "D:%04d%02d%02d%02d%02d%02d%s", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, pdf_zone);
    std::snprintf(xmp, sizeof xmp, "%04d-%02d-%02dT%02d:%02d:%02d%s", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, xmp_zone);
    return {pdf, xmp};
}

// The XMP packet of the document: Dublin Core title, creator and description, the XMP basic
// dates and creator tool, the PDF schema's producer and keywords, and for an archival document
// the PDF/A identification (part 1, conformance B).
std::string XmpPacket(const std::u32string texts[6], const DocumentDates& dates, bool archival) {
    // The order of `texts` must match the keys array in WriteDocument: title, author, subject,
    // keywords, creator, producer.
    const auto& [title, author, subject, keywords, creator, producer] =
        std::tie(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
    std::string x =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
    x += "<dc:format>application/pdf</dc:format>\n";
    if (!title.empty()) {
        x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlText(title) +
             "</rdf:li></rdf:Alt></dc:title>\n";
    }
    if (!author.empty()) {
        x += "<dc:creator><rdf:Seq><rdf:li>" + XmlText(author) +
             "</rdf:li></rdf:Seq></dc:creator>\n";
    }
    if (!subject.empty()) {
        x += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlText(subject) +
             "</rdf:li></rdf:Alt></dc:description>\n";
    }
    x += "</rdf:Description>\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
    if (!creator.empty()) {
        x += "<xmp:CreatorTool>" + XmlText(creator) + "</xmp:CreatorTool>\n";
    }
    // Creation and modification share one instant, the same one written to the information
    // dictionary, so the two places agree as PDF/A expects.
    x += "<xmp:CreateDate>" + dates.xmp + "</xmp:CreateDate>\n";
    x += "<xmp:ModifyDate>" + dates.xmp + "</xmp:ModifyDate>\n";
    x += "</rdf:Description>\n";
    // The pdf-schema description is written only when it has content, so no empty description
    // appears.
    if (!producer.empty() || !keywords.empty()) {
        x += "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
        if (!producer.empty()) {
            x += "<pdf:Producer>" + XmlText(producer) + "</pdf:Producer>\n";
        }
        if (!keywords.empty()) {
            x += "<pdf:Keywords>" + XmlText(keywords) + "</pdf:Keywords>\n";
        }
        x += "</rdf:Description>\n";
    }
    if (archival) {
        x += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
             "<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
             "</rdf:Description>\n";
    }
    x += "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return x;
}

// A view into `text`, valid only while that string lives.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Passes everything written on to `out` and feeds it to a SHA-256.
class DigestingStream final : public TStream {
public:
    explicit DigestingStream(TStream& out) : out_(out) {}
    // Write-only; reads yield nothing. Only the bytes `out_` accepted are hashed.
    size_t Read(std::span<uint8_t>) override { return 0; }
    size_t Write(std::span<const uint8_t> buffer) override {
        const size_t written = out_.Write(buffer);
        digest_.Update(buffer.first(written));
        return written;
    }
    // Seeks pass through, but the digest follows the order of writes, not the file layout.
    int64_t Seek(int64_t offset, SeekOrigin origin) override { return out_.Seek(offset, origin); }
    int64_t Size() const override { return out_.Size(); }
    std::array<uint8_t, 32> Digest() { return digest_.Digest(); }

private:
    TStream& out_;
    Sha256 digest_;
};

// The output intent of a PDF/A-1 document whose colours are sRGB.
std::unique_ptr<TVxPDFArrayObject> OutputIntents(int32_t profile_number) {
    auto intent = std::make_unique<TVxPDFDictionaryObject>();
    intent->Add("Type", PdfName("OutputIntent"));
    // GTS_PDFA1 marks the intent that PDF/A-1 readers look for.
    intent->Add("S", PdfName("GTS_PDFA1"));
    intent->Add("OutputConditionIdentifier", PdfString("sRGB IEC61966-2.1"));
    intent->Add("RegistryName", PdfString("http://www.color.org"));
    intent->Add("Info", PdfString("sRGB IEC61966-2.1"));
    intent->Add("DestOutputProfile", PdfRef(profile_number));
    auto intents = std::make_unique<TVxPDFArrayObject>();
    intents->Add(std::move(intent));
    return intents;
}

void WriteDocument(PdfDocument& doc, TStream& raw_output, const PdfInfo& info,
                   const PdfClock& clock) {
    auto root_owned = std::make_unique<TVxPDFDictionaryObject>();
    // Registered after all pages, so its number follows theirs; the information dictionary,
    // metadata and profile take the next numbers in that order.
    TVxPDFDictionaryObject& root = RegisterObject(doc.Objects, std::move(root_owned));
    root.Add("Type", PdfName("Pages"));
    auto kids = std::make_unique<TVxPDFArrayObject>();
    for (TVxPDFDictionaryObject* page : doc.Pages) {
        kids->Add(PdfRef(page->ObjectNumber));
        // Every page gets its Parent here because the root did not exist when AddPageObject ran.
        page->Add("Parent", PdfRef(root.ObjectNumber));
    }
    root.Add("Kids", std::move(kids));
    root.Add("Count", PdfNumber(static_cast<double>(doc.Pages.size())));
    doc.Catalog->Add("Pages", PdfRef(root.ObjectNumber));

    auto information = std::make_unique<TVxPDFDictionaryObject>();
    const char* const keys[6] = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"};
    // The texts are converted once, so the information dictionary and the XMP packet show the same
    // cleaned text.
    const std::u32string texts[6] = {CodePoints(info.Title),   CodePoints(info.Author),
                                     CodePoints(info.Subject), CodePoints(info.Keywords),
                                     CodePoints(info.Creator), CodePoints(info.Producer)};
    for (size_t i = 0; i < 6; ++i) {
        if (!texts[i].empty()) {
            information->Add(keys[i], PdfString(InformationText(texts[i])));
        }
    }
    // The clock is read once, so both spellings and both dictionaries name the same moment.
    const DocumentDates dates = DatesOf(clock());
    information->Add("CreationDate", PdfString(dates.pdf));
    information->Add("ModDate", PdfString(dates.pdf));
    const int32_t info_number = RegisterObject(doc.Objects, std::move(information)).ObjectNumber;

    // Metadata streams stay uncompressed: PDF/A wants them readable without a filter.
    auto metadata =
        std::make_unique<TVxPDFStreamObject>(Bytes(XmpPacket(texts, dates, doc.Archival)));
    // Inserting at 0 and 1 puts Type and Subtype at the front of the stream's dictionary.
    metadata->Dictionary.Insert(0, "Type", PdfName("Metadata"));
    metadata->Dictionary.Insert(1, "Subtype", PdfName("XML"));
    doc.Catalog->Add("Metadata",
                     PdfRef(RegisterObject(doc.Objects, std::move(metadata)).ObjectNumber));

    if (doc.Archival) {
        TMemoryStream packed;
        FlateWriter flate(packed, 0, 9);
        flate.AddRow(doc.OutputProfile);
        flate.Finish();
        auto profile = std::make_unique<TVxPDFStreamObject>(packed.Bytes());
        // N 3 declares the profile's three colour components, matching the RGB check in
        // LoadSrgbProfile.
        profile->Dictionary.Insert(0, "N", PdfNumber(3));
        profile->Dictionary.Add("Filter", PdfName("FlateDecode"));
        const int32_t profile_number = RegisterObject(doc.Objects, std::move(profile)).ObjectNumber;
        doc.Catalog->Add("OutputIntents", OutputIntents(profile_number));
    }

    DigestingStream output(raw_output);
    const int64_t start = output.Position();
    output.WriteString("%PDF-1.4\n");
    // Bytes above 127 in an early comment mark the file as binary for tools that would otherwise
    // treat it as text.
    static constexpr uint8_t kBinaryComment[] = {'%', 0xC8, 0xD2, 0xF0, 0xFE, '\n'};
    output.WriteBuffer(kBinaryComment);
    for (const auto& object : doc.Objects) {
        // Offsets count from `start`, the position of the header, and point at the "n 0 obj" line.
        const int64_t position = output.Position() - start;
        output.WriteString(std::to_string(object->ObjectNumber) + " 0 obj\n");
        object->Write(output);
        output.WriteString("\nendobj\n");
        object->Position = position;
    }

    const int64_t xref = output.Position() - start;
    // One more than the object count for the free entry 0. Example: with 7 objects the table reads
    // "0 8" and the trailer "/Size 8".
    const std::string size = std::to_string(doc.Objects.size() + 1);
    std::string table = "xref\n0 " + size + "\n0000000000 65535 f \n";
    for (const auto& object : doc.Objects) {
        // Each entry is exactly 20 bytes: ten digits, space, five digits, space, "n", space, line
        // feed. Entry k must be object k, so Objects must stay in number order.
        table += Padded(object->Position, 10) + " 00000 n \n";
    }
    output.WriteString(table);
    // The identifier follows from the bytes themselves: the same document written twice (same
    // pages, texts and date) gets the same one, a different document another.
    const std::array<uint8_t, 32> digest = output.Digest();
    const std::string id = "<" + HexText(std::span(digest).first(16)) + ">";
    // "/Root 1 0 R" is fixed, which holds only while the catalog is the first object registered.
    raw_output.WriteString("trailer\n<< /Size " + size + "\n/Root 1 0 R\n/Info " +
                           std::to_string(info_number) + " 0 R\n/ID [" + id + " " + id +
                           "]\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}

}  // namespace

void FinishPdfDocument(std::unique_ptr<PdfDocument>& document, TStream& output, const PdfInfo& info,
                       const PdfClock& clock) {
    // The caller's pointer is null afterwards, so a second call writes nothing.
    if (!document) {
        return;
    }
    // The document goes whatever happens while it is written.
    const std::unique_ptr<PdfDocument> doc = std::move(document);
    WriteDocument(*doc, output, info, clock);
}

}  // namespace vx
