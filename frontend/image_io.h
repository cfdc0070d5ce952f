#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "frontend/format_registry.h"
#include "frontend/reader_state_slot.h"
#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

class TVxMask;
class TVxTWainParams;
struct PdfDocument;
struct PsDocument;
struct PagePlacement;

// The two acquisition interfaces of ChooseScanSource and AcquireImage.
enum class AcquireInterface : uint8_t { kTwain, kWia };

// What the IO component tells the image view it belongs to.
class AttachedImageView {
public:
    virtual ~AttachedImageView() = default;
    // The image's resolution changed.
    virtual void SetViewDpi(int dpi_x, int dpi_y) = 0;
    // The image changed: repaint.
    virtual void ImageChanged() = 0;
    virtual Bgr24 ViewBackground() const = 0;
    // Whether the component may change the view's background (off unless the view allows it).
    virtual bool AllowsBackgroundChange() const { return false; }
    virtual void SetViewBackground(Bgr24) {}
};

// The short text for a reader's reason to stop, for messages: "truncated: strip data",
// "unsupported: 12-bit samples"; empty for Ok.
std::string ReadStatusMessage(const ReadStatus& status);

// The IO component: loads image files and streams into its image (which it does not own) and
// describes them in its parameter record, following the progress and abort conventions of
// ProgressRec. Failures of the data set Aborted; file-system errors are raised as exceptions.
class TImageIO final : public ParamsOwner {
public:
    using ProgressEvent = std::function<void(TImageIO* sender, int percent)>;
    using FinishWorkEvent = std::function<void(TImageIO* sender)>;

    // `image` and `view` may be null; both must outlive the component.
    explicit TImageIO(TVxBitmap* image = nullptr, AttachedImageView* view = nullptr);
    ~TImageIO();
    TImageIO(const TImageIO&) = delete;
    TImageIO& operator=(const TImageIO&) = delete;

    TVxBitmap* Image() const { return image_; }
    void SetImage(TVxBitmap* image) { image_ = image; }
    AttachedImageView* AttachedView() const { return view_; }
    TIOParams& Params() { return *params_; }
    const TIOParams& Params() const { return *params_; }

    // ---- state ----

    bool Aborted = false;  // set when a load failed or was cancelled; cleared when one starts
    ProgressEvent OnProgress;
    FinishWorkEvent OnFinishWork;
    bool StreamHeaders = false;  // TIFF, JPEG and PCX stream loads expect a 12-byte block header
    bool AutoAdjustDPI = false;  // resample after a load so both resolutions become equal
    bool FilteredAdjustDPI = false;
    std::string HttpProxy, HttpProxyUser, HttpProxyPassword;
    // Downloads larger than this stop with Aborted set.
    int64_t HttpMaxDownloadBytes = int64_t{256} << 20;
    // Why the last HTTP load set Aborted (a web page, too slow, a redirect to plain http, ...);
    // empty after one that worked.
    std::string HttpError;

    bool NativePixelFormat() const { return params_->NativePixelFormat; }
    void SetNativePixelFormat(bool value) { params_->NativePixelFormat = value; }
    Bgr24 Background() const;
    void SetBackground(Bgr24 color);

    // ---- loading by name or content ----

    // Why the last load or parameter probe stopped: the kind and what was being read, as the
    // reader or the front end gave it. Ok after a whole picture, after a load that was cancelled
    // and after one whose reader set Aborted without giving a reason.
    ReadStatus LastReadStatus() const { return last_read_status_; }

    // Chooses the loader by the name: "http://" or "https://" downloads, ".avi", else the
    // registry entry of the extension. An unregistered extension does nothing at all. Windows
    // and enhanced metafiles are told apart by their content, whatever their name says.
    void LoadImageFile(const std::string& file_name);
    // By content first, falling back to LoadImageFile when the content is not recognised.
    void LoadImageFileDetect(const std::string& file_name);
    // By the given format; fmtAVI, which has no registry entry, reads the frame ImageIndex of the
    // video and sets the image count to its frame count.
    void LoadImageFileAs(const std::string& file_name, int format);
    void LoadImageStream(TStream& stream);
    void LoadImageStreamAs(TStream& stream, int format);
    void LoadImageBuffer(std::span<const uint8_t> buffer, int format);

    // ---- acquisition ----

    // Lets the user choose the scanner or camera source that AcquireImage takes from (the
    // source selection dialog); true when one was chosen. False without a source manager or
    // scanner, and then nothing is shown.
    bool ChooseScanSource(AcquireInterface api = AcquireInterface::kTwain);
    // Takes one image from the chosen source into the image; true when an image arrived. Clears
    // Aborted; false at once without an image. With OnAcquirePage set, every page of a feeder
    // batch is taken and the event runs after each (the last page stays in the image).
    bool AcquireImage(AcquireInterface api = AcquireInterface::kTwain);
    // The scanner settings, kept from one acquisition to the next.
    TVxTWainParams& TWainParams();
    std::function<void(TImageIO* sender)> OnAcquirePage;

    // ---- per-format loaders ----

    // Each reads one format through its registered reader with the common load procedure. The
    // stream loaders of TIFF, JPEG and PCX expect a 12-byte block header ("TIFF", "JFIF", "PCX2"
    // or the older "PCX") when StreamHeaders is set. A file loader opens the file, reads it
    // without a block header and sets FileName. A format whose reader is not part of this build
    // clears the descriptive data and sets Aborted. Multi-page formats return the page, frame or
    // entry count the reader reported; the others 0.
    // A file load hands the reader the state it kept on the same file (same name, size,
    // modification time and format) by an earlier load; any other file starts afresh.
    int LoadFormatStream(TStream& stream, int format);
    int LoadFormatFile(const std::string& file_name, int format);

    int LoadTiffStream(TStream& s) { return LoadFormatStream(s, fmtTIFF); }
    int LoadTiffFile(const std::string& f) { return LoadFormatFile(f, fmtTIFF); }
    int LoadGifStream(TStream& s) { return LoadFormatStream(s, fmtGIF); }
    int LoadGifFile(const std::string& f) { return LoadFormatFile(f, fmtGIF); }
    void LoadJpegStream(TStream& s) { LoadFormatStream(s, fmtJPEG); }
    void LoadJpegFile(const std::string& f) { LoadFormatFile(f, fmtJPEG); }
    void LoadPcxStream(TStream& s) { LoadFormatStream(s, fmtPCX); }
    void LoadPcxFile(const std::string& f) { LoadFormatFile(f, fmtPCX); }
    int LoadDcxStream(TStream& s) { return LoadFormatStream(s, fmtDCX); }
    int LoadDcxFile(const std::string& f) { return LoadFormatFile(f, fmtDCX); }
    void LoadBmpStream(TStream& s) { LoadFormatStream(s, fmtBMP); }
    void LoadBmpFile(const std::string& f) { LoadFormatFile(f, fmtBMP); }
    int LoadIcoStream(TStream& s) { return LoadFormatStream(s, fmtICO); }
    int LoadIcoFile(const std::string& f) { return LoadFormatFile(f, fmtICO); }
    int LoadCurStream(TStream& s) { return LoadFormatStream(s, fmtCUR); }
    int LoadCurFile(const std::string& f) { return LoadFormatFile(f, fmtCUR); }
    void LoadPngStream(TStream& s) { LoadFormatStream(s, fmtPNG); }
    void LoadPngFile(const std::string& f) { LoadFormatFile(f, fmtPNG); }
    void LoadTgaStream(TStream& s) { LoadFormatStream(s, fmtTGA); }
    void LoadTgaFile(const std::string& f) { LoadFormatFile(f, fmtTGA); }
    void LoadPnmStream(TStream& s) { LoadFormatStream(s, fmtPXM); }
    void LoadPnmFile(const std::string& f) { LoadFormatFile(f, fmtPXM); }
    void LoadWbmpStream(TStream& s) { LoadFormatStream(s, fmtWBMP); }
    void LoadWbmpFile(const std::string& f) { LoadFormatFile(f, fmtWBMP); }
    void LoadJp2Stream(TStream& s) { LoadFormatStream(s, fmtJP2); }
    void LoadJp2File(const std::string& f) { LoadFormatFile(f, fmtJP2); }
    void LoadJ2kStream(TStream& s) { LoadFormatStream(s, fmtJ2K); }
    void LoadJ2kFile(const std::string& f) { LoadFormatFile(f, fmtJ2K); }

    // Headerless pixel data into the image as the caller allocated it (RawPixels* options).
    void LoadRawPixelsFile(const std::string& file_name);
    void LoadRawPixelsStream(TStream& stream);

    // ---- parameter probes: fill the record from the headers without decoding pixels ----

    // An ".avi" file is probed as AVI (frame count, frame size); metafiles follow their content.
    void ReadParamsFromFile(const std::string& file_name);
    void ReadParamsFromFileAs(const std::string& file_name, int format);
    void ReadParamsFromStream(TStream& stream);
    void ReadParamsFromStreamAs(TStream& stream, int format);

    // ---- multi-page output documents (one PostScript and one PDF may be open at once) ----

    // Create the output file (EVxFileCreateError when it cannot be) and open a document on it.
    // A document of the same format that is still open is completed and closed first.
    void CreatePsDocument(const std::string& file_name);
    void CreatePdfDocument(const std::string& file_name);
    // Append the image as the next page of the open document; nothing without one or without an
    // image. The image is converted in place to pf1g or pf24RGB (transparent parts onto white).
    // With `placement`, the page has placement's size and the image its rectangle (the page
    // size in the record is not used).
    void AddPsPage(const PagePlacement* placement = nullptr);
    void AddPdfPage(const PagePlacement* placement = nullptr);
    // The same with the page's kind given as a value (a PsCompressionKind or PdfCompressionKind)
    // instead of the record's; the record's kind is left as it was. Answers the kind the page
    // was coded with: a bilevel PDF page asked for JPEG is coded as Group 3, a page too large for
    // JPEG losslessly.
    uint8_t AddPsPage(uint8_t compression, const PagePlacement* placement);
    uint8_t AddPdfPage(uint8_t compression, const PagePlacement* placement);
    // A PDF page coded with Flate (lossless, PNG predictors) instead of the record's kind.
    void AddPdfFlatePage(const PagePlacement& placement);
    // Complete the document and close its file; nothing when none is open.
    void ClosePsDocument();
    void ClosePdfDocument();
    // Drops both open documents without completing them and closes their files as they are;
    // for callers that throw the output away after a failure.
    void AbandonDocuments();
    bool PsDocumentOpen() const { return ps_document_ != nullptr; }
    bool PdfDocumentOpen() const { return pdf_document_ != nullptr; }
    // One-page documents of the image, written in one call.
    void SavePsStream(TStream& stream);
    void SavePsFile(const std::string& file_name);
    void SavePdfStream(TStream& stream);
    void SavePdfFile(const std::string& file_name);
    // Saves the image into a new file, the writer chosen by the lower-cased extension of the name:
    // ".ps" and ".eps" SavePsFile, ".pdf" SavePdfFile, ".jpg", ".jpeg", ".jpe" and ".jif" a JPEG
    // file, any other extension a registered format's own writer. An extension without a writer
    // sets Aborted and writes nothing. EVxFileCreateError when the file cannot be created.
    void SaveImageFile(const std::string& file_name);
    // The local time written into new documents; tests set a fixed one.
    std::function<std::tm()> DocumentClock;
    // For callers that build their pages themselves: the open documents and the PostScript
    // file (null when none is open), and the preparation AddPdfPage and AddPsPage make of the
    // image (pf1g or pf24RGB, transparent parts onto white; false without an image).
    PdfDocument* OpenPdfDocument() const { return pdf_document_.get(); }
    PsDocument* OpenPsDocument() const { return ps_document_.get(); }
    TStream* PsOutput() const;
    bool PreparePageImage();

    // ---- used by the parameter record ----

    // The size of the image when it is held in a platform bitmap.
    bool PlatformBitmapSize(int& width, int& height) const override;
    // Passes a resolution change to the attached view.
    void ViewResolutionChanged(int dpi_x, int dpi_y) override;

private:
    ProgressRec MakeProgress();
    void InternalProgress(int percent);
    void FinishWork();
    void Refresh();
    void PassDpiToView();
    void AdjustDpi();
    int LoadCommon(TStream& stream, const ReaderInfo& reader,
                   std::unique_ptr<ReaderState>* state = nullptr);
    int LoadFormat(TStream& stream, int format, std::unique_ptr<ReaderState>* state);
    void ApplyDpiDefaults(int default_dpi);
    // A format whose reader is not part of this build: descriptive data cleared, Aborted set.
    void LoadWithoutReader();
    bool LoadFileByFormat(const std::string& file_name, int format);
    void LoadStreamByFormat(TStream& stream, int format);
    void LoadThroughReadProc(const std::string& file_name, const FormatInfo& info,
                             bool propagate_errors);
    bool ReadParamsByFormat(TStream& stream, int format);

    // The last load's reason to stop, and what a reader keeps between loads of one file.
    ReadStatus last_read_status_;
    ReaderStateSlot reader_state_;

    void DownloadHttp(const std::string& address);
    ProgressRec MakePageProgress();

    TVxBitmap* image_;
    AttachedImageView* view_;
    Bgr24 background_{0, 0, 0};
    std::unique_ptr<TIOParams> params_;
    std::unique_ptr<TFileStream> ps_stream_;
    std::unique_ptr<PsDocument> ps_document_;
    std::unique_ptr<TFileStream> pdf_stream_;
    std::unique_ptr<PdfDocument> pdf_document_;
    std::shared_ptr<TVxTWainParams> twain_params_;
};

}  // namespace vx
