/*
 * Keeps the process-wide table of image formats, the built-ins plus registered additions, and
 * looks entries up by id or by extension. DetectByContent tries the built-in content tests in a
 * fixed order, then each entry's TestProc, then camera raw, and the wireless bitmap last.
 * DetectFileFormat wraps that search so it never raises and puts the stream back where it started.
 * The file-name overload reconciles the content's answer with the extension's entry. Pointers
 * returned by the lookups point into the table's vector, so Register and Unregister can invalidate
 * them.
 */
#include "frontend/format_registry.h"

#include <algorithm>
#include <cctype>

#include "formats/avi/avi_detect.h"
#include "formats/bmp/bmp_detect.h"
#include "formats/emf/emf_detect.h"
#include "formats/gif/gif_detect.h"
#include "formats/ico/ico_detect.h"
#include "formats/jp2/jp2_detect.h"
#include "formats/jpeg/jpeg_detect.h"
#include "formats/pcx/pcx_detect.h"
#include "formats/png/png_detect.h"
#include "formats/pnm/pnm_detect.h"
#include "formats/psd/psd_detect.h"
#include "formats/raw/raw_detect.h"
#include "formats/tga/tga_detect.h"
#include "formats/tiff/tiff_detect.h"
#include "formats/wbmp/wbmp_detect.h"
#include "formats/wmf/wmf_detect.h"
#include "io/byte_order.h"

namespace vx {
namespace {

// Register truncates Description and Extensions to this many bytes.
constexpr size_t kMaxRegistryText = 80;

std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Empty parts are skipped: "TIF;;TIFF;" gives {"TIF", "TIFF"}, and an empty list gives nothing.
// When no ';' is left, `end` becomes the size and `start` moves past it, which ends the loop.
std::vector<std::string> SplitExtensions(const std::string& list) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(';', start), list.size());
        if (end > start) {
            parts.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// Built-ins get non-null procedures that do nothing, and a TestProc that always answers false, so
// the entry loop in DetectByContent can call them without harm. SaveImageFile skips them through
// Native.
FormatInfo BuiltIn(int id, const char* description, const char* extensions, uint16_t pages) {
    FormatInfo info;
    info.Id = id;
    info.Description = description;
    info.Extensions = extensions;
    info.Native = true;
    info.DialogPages = pages;
    info.ReadProc = [](TStream&, TVxBitmap&, TIOParams&, bool, ProgressRec&) {};
    info.WriteProc = [](TStream&, TVxBitmap&, TIOParams&, ProgressRec&) {};
    info.TestProc = [](TStream&) { return false; };
    return info;
}

// The block tags that the component writes in front of images saved with stream headers: the
// first `width` bytes read as text up to the first zero byte.
bool HasBlockTag(TStream& stream, size_t width, std::string_view tag) {
    // With width 5 and tag "JFIF", the bytes "JFIF" followed by 0 match. If the first `width`
    // bytes hold no zero, all of them are compared, so a longer text does not match.
    const ScopedStreamPosition keep(stream);
    const auto head = ReadUpTo(stream, width);
    if (head.size() < width) {
        return false;
    }
    const auto zero = std::find(head.begin(), head.end(), 0);
    return std::string_view(reinterpret_cast<const char*>(head.data()),
                            static_cast<size_t>(zero - head.begin())) == tag;
}

int DetectByContent(TStream& stream) {
    const int64_t size = stream.Remaining();
    if (size > 12 && HasBlockTag(stream, 5, "JFIF")) {
        return fmtJPEG;
    }
    if (IsGifStream(stream)) {
        return fmtGIF;
    }
    if (size > 12 && HasBlockTag(stream, 5, "PCX2")) {
        return fmtPCX;
    }
    if (size > 4 && HasBlockTag(stream, 4, "PCX")) {
        return fmtPCX;
    }
    if (IsBmpStream(stream)) {
        return fmtBMP;
    }
    if (IsPcxStream(stream)) {
        return fmtPCX;
    }
    if (size > 12 && HasBlockTag(stream, 5, "TIFF")) {
        return fmtTIFF;
    }
    // A TIFF that IsTiffRawStream accepts falls through here and can reach the camera raw test
    // further down.
    if (IsTiffStream(stream) && !IsTiffRawStream(stream)) {
        return fmtTIFF;
    }
    if (size > 8 && IsPngStream(stream)) {
        return fmtPNG;
    }
    if (IsIcoStream(stream)) {
        return fmtICO;
    }
    if (IsCurStream(stream)) {
        return fmtCUR;
    }
    if (IsTgaStream(stream)) {
        return fmtTGA;
    }
    if (IsPnmStream(stream)) {
        return fmtPXM;
    }
    if (IsJpegStream(stream)) {
        return fmtJPEG;
    }
    if (IsJp2Stream(stream)) {
        return fmtJP2;
    }
    if (IsJ2kStream(stream)) {
        return fmtJ2K;
    }
    if (IsAviStream(stream)) {
        return fmtAVI;
    }
    if (IsDcxStream(stream)) {
        return fmtDCX;
    }
    if (IsWmfStream(stream)) {
        return fmtWMF;
    }
    if (IsEmfStream(stream)) {
        return fmtEMF;
    }
    if (IsPsdStream(stream)) {
        return fmtPSD;
    }
    // Copy the entries: a test procedure of an addition could change the registry.
    const std::vector<FormatInfo> entries = FormatRegistry::Instance().Entries();
    for (const FormatInfo& info : entries) {
        if (info.TestProc) {
            // Each addition's test gets the stream back at the same position, whatever it reads.
            const ScopedStreamPosition keep(stream);
            if (info.TestProc(stream)) {
                return info.Id;
            }
        }
    }
    if (IsCameraRawStream(stream)) {
        return fmtRAW;
    }
    // Last: a wireless bitmap's header has no signature, so every other test goes first.
    if (IsWbmpStream(stream)) {
        return fmtWBMP;
    }
    return fmtUnknown;
}

}  // namespace

FormatRegistry::FormatRegistry() {
    entries_ = {
        BuiltIn(fmtTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", 8),
        BuiltIn(fmtGIF, "CompuServe Bitmap", "GIF", 16),
        BuiltIn(fmtJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", 4),
        BuiltIn(fmtPCX, "PaintBrush", "PCX", 64),
        BuiltIn(fmtBMP, "Windows Bitmap", "BMP;DIB;RLE", 32),
        BuiltIn(fmtICO, "Windows Icon", "ICO", 0),
        BuiltIn(fmtCUR, "Windows Cursor", "CUR", 0),
        BuiltIn(fmtPNG, "Portable Network Graphics", "PNG", 128),
        BuiltIn(fmtWMF, "Windows Metafile", "WMF", 0),
        BuiltIn(fmtEMF, "Enhanced Windows Metafile", "EMF", 0),
        BuiltIn(fmtTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", 256),
        BuiltIn(fmtPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM;PAM", 0),
        BuiltIn(fmtWBMP, "Wireless Bitmap", "WBMP", 0),
        BuiltIn(fmtJP2, "JPEG2000", "JP2", 512),
        BuiltIn(fmtJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", 512),
        BuiltIn(fmtPS, "PostScript Level 2", "PS;EPS", 0),
        BuiltIn(fmtPDF, "Adobe PDF", "PDF", 0),
        BuiltIn(fmtDCX, "Multipage PCX", "DCX", 0),
        BuiltIn(fmtRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;DNG", 0),
        BuiltIn(fmtPSD, "Photoshop PSD", "PSD", 0),
    };
    // PostScript and PDF are written, never read; CUR, WMF, EMF and RAW are never written.
    for (FormatInfo& info : entries_) {
        // A null procedure marks a direction as unsupported, unlike the do-nothing placeholders
        // that the other entries keep.
        if (info.Id == fmtPS || info.Id == fmtPDF) {
            info.ReadProc = nullptr;
        }
        if (info.Id == fmtCUR || info.Id == fmtWMF || info.Id == fmtEMF || info.Id == fmtRAW) {
            info.WriteProc = nullptr;
        }
    }
}

FormatRegistry& FormatRegistry::Instance() {
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static FormatRegistry registry;
    return registry;
}

// Register does not check for duplicate ids, so the first entry with an id wins and a built-in
// shadows an addition that uses its id.
const FormatInfo* FormatRegistry::FindById(int id) const {
    for (const FormatInfo& info : entries_) {
        if (info.Id == id) {
            return &info;
        }
    }
    return nullptr;
}

// The leading dot is optional and the match ignores case, so ".tif", "TIF" and "tif" all find
// TIFF; the first entry in table order wins.
const FormatInfo* FormatRegistry::FindByExtension(std::string_view extension) const {
    if (!extension.empty() && extension.front() == '.') {
        extension.remove_prefix(1);
    }
    if (extension.empty()) {
        return nullptr;
    }
    const std::string wanted = Upper(extension);
    for (const FormatInfo& info : entries_) {
        for (const std::string& ext : SplitExtensions(info.Extensions)) {
            if (Upper(ext) == wanted) {
                return &info;
            }
        }
    }
    return nullptr;
}

int FormatRegistry::ExtensionCount(int id) const {
    const FormatInfo* info = FindById(id);
    return info ? static_cast<int>(SplitExtensions(info->Extensions).size()) : 0;
}

// `n` counts from 0; an unknown id or an index out of range gives an empty string.
std::string FormatRegistry::Extension(int id, int n) const {
    const FormatInfo* info = FindById(id);
    if (info == nullptr || n < 0) {
        return {};
    }
    const auto parts = SplitExtensions(info->Extensions);
    return static_cast<size_t>(n) < parts.size() ? parts[static_cast<size_t>(n)] : std::string();
}

void FormatRegistry::Register(FormatInfo info) {
    info.Description.resize(std::min(info.Description.size(), kMaxRegistryText));
    info.Extensions.resize(std::min(info.Extensions.size(), kMaxRegistryText));
    entries_.push_back(std::move(info));
}

void FormatRegistry::Unregister(int id) {
    // Removes every entry with this id, built-ins included.
    std::erase_if(entries_, [id](const FormatInfo& info) { return info.Id == id; });
}

int DetectFileFormat(TStream& stream) {
    int64_t start = 0;
    // A stream whose position cannot be read is reported as unknown before any test reads it.
    try {
        start = stream.Position();
    } catch (...) {
        return fmtUnknown;
    }
    int result = fmtUnknown;
    try {
        result = DetectByContent(stream);
    } catch (...) {
        result = fmtUnknown;
    }
    try {
        stream.SetPosition(start);
    } catch (...) {  // identification never raises
    }
    return result;
}

std::string ExtractFileExt(std::string_view file_name) {
    // Searching for '/' as well keeps a dot in a directory name from counting: "dir.v/file" gives
    // "", "a.tar.gz" gives ".gz", and "file" gives "".
    const size_t dot = file_name.find_last_of("./");
    if (dot == std::string_view::npos || file_name[dot] != '.') {
        return {};
    }
    return std::string(file_name.substr(dot));
}

int DetectFileFormat(const std::string& file_name, bool check_extension) {
    if (file_name.empty()) {
        return fmtUnknown;
    }
    int result = fmtUnknown;
    try {
        TFileStream stream(file_name, FileMode::kOpenRead);
        result = DetectFileFormat(stream);
    } catch (...) {
        result = fmtUnknown;
    }
    const std::string extension = ExtractFileExt(file_name);
    const FormatInfo* by_extension = FormatRegistry::Instance().FindByExtension(extension);
    int extension_id = by_extension ? by_extension->Id : fmtUnknown;
    // ".avi" has no registry entry; the front end reads it by that name all the same.
    if (by_extension == nullptr && Upper(extension) == ".AVI") {
        extension_id = fmtAVI;
    }
    // Camera raw files are TIFF structures: the extension settles it.
    if (extension_id == fmtRAW && result == fmtTIFF) {
        result = fmtRAW;
    }
    // Content that is unknown never falls back to the extension's entry.
    if (!check_extension || result == fmtUnknown) {
        return result;
    }
    // With the extension check on, a name that matches no entry refuses even content that was
    // recognised.
    if (extension_id == fmtUnknown) {
        return fmtUnknown;
    }
    // Icons and cursors share one structure: the name decides between them.
    if (result == fmtICO || result == fmtCUR) {
        return extension_id;
    }
    // A metafile's name does not tell its kind reliably (enhanced metafiles are often saved as
    // ".wmf"): the content does.
    const auto metafile = [](int id) { return id == fmtWMF || id == fmtEMF; };
    // "x.wmf" holding an enhanced metafile comes back as fmtEMF.
    if (metafile(result) && metafile(extension_id)) {
        return result;
    }
    // Any other disagreement refuses the file: "x.png" with JPEG content gives fmtUnknown.
    return result == extension_id ? result : fmtUnknown;
}

}  // namespace vx
