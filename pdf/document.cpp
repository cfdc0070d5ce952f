#include "pdf/document.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/system.h"

namespace vx {

std::tm PdfLocalNow() { return platform::LocalNow(); }

// A byte range of the spool file.
class PdfSpool::Segment final : public PdfStreamData {
public:
    Segment(TFileStream& file, int64_t offset, int64_t size)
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
    TFileStream& file_;
    int64_t offset_;
    int64_t size_;
};

PdfSpool::PdfSpool() {
    std::string name = platform::TempDirectory() + "vellumex-pdf-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw EVxFileCreateError("Cannot create file \"" + name + "\".");
    }
    file_ = std::make_unique<TFileStream>(name, FileMode::kCreate);
    close(fd);
    unlink(name.c_str());
}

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
            information->Add(key, PdfString(*text));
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
