#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "io/stream.h"
#include "pdf/objects.h"

namespace vx {

// The document information texts; empty texts are left out of the information dictionary.
struct PdfInfo {
    std::string Title;
    std::string Author;
    std::string Subject;
    std::string Keywords;
    std::string Creator;
    std::string Producer;
};

// Gives the date and time used for "CreationDate" and "ModDate" (tests inject a fixed one). The
// zone written with it is tm_gmtoff seconds east of UTC: 0 (as gmtime_r and a zeroed std::tm
// give) writes "Z".
using PdfClock = std::function<std::tm()>;
// The local time now.
std::tm PdfLocalNow();

// An append-only temporary file that keeps encoded page data out of memory until the document
// is written. The file is unlinked as soon as it is created, so it vanishes with the process.
class PdfSpool {
public:
    // Creates the file in the temporary directory; EVxFileCreateError when that fails. A write
    // to the spool that fails raises EVxStreamError with the system's reason.
    PdfSpool();
    ~PdfSpool();

    // Starts a new segment at the end of the file and returns the stream to write it to.
    TStream& BeginData();
    // Ends the segment begun by BeginData, keeping its first `size` bytes (all bytes written
    // since BeginData when size is negative), and returns data that refers to them.
    std::unique_ptr<PdfStreamData> EndData(int64_t size = -1);
    // Appends `bytes` as one segment.
    std::unique_ptr<PdfStreamData> Store(std::span<const uint8_t> bytes);

private:
    class SpoolFile;
    class Segment;
    std::unique_ptr<SpoolFile> file_;
    int64_t begin_ = 0;
};

// One open PDF document: every numbered object stays in the document (stream data may sit in
// its spool) until FinishPdfDocument writes the file.
struct PdfDocument {
    PdfObjectList Objects;  // object number n is Objects[n - 1]; owns every numbered object
    std::vector<TVxPDFDictionaryObject*> Pages;
    std::vector<TVxPDFStreamObject*> Images;
    std::vector<TVxPDFStreamObject*> Contents;
    TVxPDFDictionaryObject* Resources = nullptr;  // number 2, shared by all pages
    TVxPDFDictionaryObject* Catalog = nullptr;    // number 1
    // PDF/A-1b: the document carries an output intent with this ICC profile (sRGB) and its
    // metadata says so. Set before the first page: page coding avoids what PDF/A-1 forbids.
    bool Archival = false;
    std::vector<uint8_t> OutputProfile;

    // The "XObject" dictionary of Resources: one entry "lm<k>" per page image.
    TVxPDFDictionaryObject& XObjects() const;
    // The document's spool, created on first use.
    PdfSpool& Spool();

private:
    std::unique_ptr<PdfSpool> spool_;
};

// A new document holding the catalog (1) and the shared resources dictionary (2, with
// "ProcSet" [/PDF /ImageB ] and an empty "XObject" dictionary). Writes nothing.
std::unique_ptr<PdfDocument> NewPdfDocument();

// The sRGB ICC profile of the output intent, read from the system's colour profiles (the
// icc-profiles-free package). std::runtime_error naming the file and the package when it
// cannot be read or is not an RGB profile.
std::vector<uint8_t> LoadSrgbProfile();

// Makes `document` a PDF/A-1b document with `profile` as its output intent's profile.
void MakeArchival(PdfDocument& document, std::vector<uint8_t> profile);

// Creates the page dictionary ("Type" /Page, "Resources" -> 2 0 R, "MediaBox" media_box,
// "Contents" -> content_number 0 R), registers it and appends it to Pages. "Parent" is added
// by FinishPdfDocument.
TVxPDFDictionaryObject& AddPageObject(PdfDocument& document, int32_t content_number,
                                      std::unique_ptr<TVxPDFArrayObject> media_box);

// Builds the page tree root (number 3n + 3), the information dictionary (3n + 4, the non-empty
// texts of `info` then "CreationDate" and "ModDate" "D:yyyymmddhhmmss" and the zone, from
// `clock`), the XMP metadata stream (3n + 5, the same facts; in the catalog's "Metadata") and,
// for an archival document, the output intent's profile (3n + 6, in the catalog's
// "OutputIntents"); writes the whole file to `output` (header, binary comment, objects,
// cross-reference table, trailer with an "ID" drawn from a SHA-256 of everything before it; line
// feeds only), and frees the document. Texts are UTF-8: control characters other than tab and
// line feed become spaces and invalid bytes U+FFFD, alike in both places. Offsets count from the
// position of the "%PDF" header, which is 0 for a fresh file. A null document is ignored. Stream
// errors propagate; the document is freed either way.
void FinishPdfDocument(std::unique_ptr<PdfDocument>& document, TStream& output, const PdfInfo& info,
                       const PdfClock& clock = PdfLocalNow);

}  // namespace vx
