#include "pdf/document.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/system.h"

namespace vx {

std::tm PdfLocalNow() { return platform::LocalNow(); }

// The spool's file: appends are gathered in a buffer and written with write(2) in large pieces;
// any write that fails raises the stream error with the system's reason at once, so a full
// temporary directory can never leave a page's data silently short.
class PdfSpool::SpoolFile final : public TStream {
public:
    // `folder` names where the file lives, for the message when it cannot grow.
    SpoolFile(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {
        pending_.reserve(kChunk);
    }
    ~SpoolFile() override { close(fd_); }

    size_t Read(std::span<uint8_t> buffer) override {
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
        if (position_ != Size()) {
            // Not an append: write in place, after what is pending.
            Drain();
            WriteAt(buffer.data(), buffer.size(), position_);
            position_ += static_cast<int64_t>(buffer.size());
            on_disk_ = std::max(on_disk_, position_);
            return buffer.size();
        }
        pending_.insert(pending_.end(), buffer.begin(), buffer.end());
        position_ += static_cast<int64_t>(buffer.size());
        if (pending_.size() >= kChunk) {
            Drain();
        }
        return buffer.size();
    }

    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t base = origin == SeekOrigin::kBegin     ? 0
                             : origin == SeekOrigin::kCurrent ? position_
                                                              : Size();
        position_ = std::max<int64_t>(0, base + offset);
        return position_;
    }

    int64_t Size() const override { return on_disk_ + static_cast<int64_t>(pending_.size()); }

private:
    static constexpr size_t kChunk = size_t{1} << 16;

    void Drain() {
        if (!pending_.empty()) {
            WriteAt(pending_.data(), pending_.size(), on_disk_);
            on_disk_ += static_cast<int64_t>(pending_.size());
            pending_.clear();
        }
    }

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
    Segment(SpoolFile& file, int64_t offset, int64_t size)
        : file_(file), offset_(offset), size_(size) {}
    int64_t Size() const override { return size_; }
    void WriteTo(TStream& stream) override {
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
    begin_ = file_->Seek(0, SeekOrigin::kEnd);
    return *file_;
}

std::unique_ptr<PdfStreamData> PdfSpool::EndData(int64_t size) {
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
    return static_cast<TVxPDFDictionaryObject&>(*Resources->Find("XObject"));
}

PdfSpool& PdfDocument::Spool() {
    if (!spool_) {
        spool_ = std::make_unique<PdfSpool>();
    }
    return *spool_;
}

std::unique_ptr<PdfDocument> NewPdfDocument() {
    auto document = std::make_unique<PdfDocument>();
    auto catalog = std::make_unique<TVxPDFDictionaryObject>();
    catalog->Add("Type", PdfName("Catalog"));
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

std::string Padded(int64_t value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<size_t>(width) - text.size(), '0');
    }
    return text;
}

// The bytes of an information text as PDF keeps them: plain ASCII as it is; anything else (the
// record holds UTF-8) as UTF-16BE behind the byte-order mark FE FF, which readers take for
// Unicode. Bytes that are not valid UTF-8 become U+FFFD.
std::string InformationText(const std::string& utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
        return utf8;
    }
    std::string out = "\xFE\xFF";
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    };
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
        bool valid = lead < 0x80 || extra > 0;
        for (int k = 1; valid && k <= extra; ++k) {
            valid = i + static_cast<size_t>(k) < utf8.size() && (byte(i + k) & 0xC0) == 0x80;
            if (valid) {
                code = (code << 6) | (byte(i + k) & 0x3F);
            }
        }
        if (!valid || code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            unit(0xFFFD);
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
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

void WriteDocument(PdfDocument& doc, TStream& output, const PdfInfo& info, const PdfClock& clock) {
    auto root_owned = std::make_unique<TVxPDFDictionaryObject>();
    TVxPDFDictionaryObject& root = RegisterObject(doc.Objects, std::move(root_owned));
    root.Add("Type", PdfName("Pages"));
    auto kids = std::make_unique<TVxPDFArrayObject>();
    for (TVxPDFDictionaryObject* page : doc.Pages) {
        kids->Add(PdfRef(page->ObjectNumber));
        page->Add("Parent", PdfRef(root.ObjectNumber));
    }
    root.Add("Kids", std::move(kids));
    root.Add("Count", PdfNumber(static_cast<double>(doc.Pages.size())));
    doc.Catalog->Add("Pages", PdfRef(root.ObjectNumber));

    auto information = std::make_unique<TVxPDFDictionaryObject>();
    const std::pair<const char*, const std::string*> texts[] = {
        {"Title", &info.Title},       {"Author", &info.Author},   {"Subject", &info.Subject},
        {"Keywords", &info.Keywords}, {"Creator", &info.Creator}, {"Producer", &info.Producer}};
    for (const auto& [key, text] : texts) {
        if (!text->empty()) {
            information->Add(key, PdfString(InformationText(*text)));
        }
    }
    const std::tm now = clock();
    char date[80];
    std::snprintf(date, sizeof date, "D:%04d%02d%02d%02d%02d%02d", now.tm_year + 1900,
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    information->Add("CreationDate", PdfString(date));
    const int32_t info_number = RegisterObject(doc.Objects, std::move(information)).ObjectNumber;

    const int64_t start = output.Position();
    output.WriteString("%PDF-1.4\n");
    static constexpr uint8_t kBinaryComment[] = {'%', 0xC8, 0xD2, 0xF0, 0xFE, '\n'};
    output.WriteBuffer(kBinaryComment);
    for (const auto& object : doc.Objects) {
        const int64_t position = output.Position() - start;
        output.WriteString(std::to_string(object->ObjectNumber) + " 0 obj\n");
        object->Write(output);
        output.WriteString("\nendobj\n");
        object->Position = position;
    }

    const int64_t xref = output.Position() - start;
    const std::string size = std::to_string(doc.Objects.size() + 1);
    std::string table = "xref\n0 " + size + "\n0000000000 65535 f \n";
    for (const auto& object : doc.Objects) {
        table += Padded(object->Position, 10) + " 00000 n \n";
    }
    table += "trailer\n<< /Size " + size + "\n/Root 1 0 R\n/Info " + std::to_string(info_number) +
             " 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    output.WriteString(table);
}

}  // namespace

void FinishPdfDocument(std::unique_ptr<PdfDocument>& document, TStream& output, const PdfInfo& info,
                       const PdfClock& clock) {
    if (!document) {
        return;
    }
    // The document goes whatever happens while it is written.
    const std::unique_ptr<PdfDocument> doc = std::move(document);
    WriteDocument(*doc, output, info, clock);
}

}  // namespace vx
