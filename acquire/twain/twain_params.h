#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/twain_dsm.h"

namespace vx {

class TVxBitmap;
struct TIOParams;
struct ProgressRec;

// A capability setting: the values or range (minimum, maximum, step) the source supports, the
// current value and what the caller changed since they were read.
template <typename T>
struct TVxValueList {
    static constexpr uint8_t kItemsChanged = 1;
    static constexpr uint8_t kRangeChanged = 2;
    static constexpr uint8_t kCurrentChanged = 4;

    std::vector<T> Items;
    bool IsRange = false;
    T RangeMin{}, RangeMax{}, RangeStep{};
    T CurrentValue{};
    uint8_t Changed = 0;

    void SetCurrent(T value) {
        CurrentValue = value;
        Changed |= kCurrentChanged;
    }
    void SetItems(std::vector<T> items) {
        Items = std::move(items);
        Changed |= kItemsChanged;
    }
    void SetRange(T min, T max, T step) {
        IsRange = true;
        RangeMin = min;
        RangeMax = max;
        RangeStep = step;
        Changed |= kRangeChanged;
    }
    void Clear() { *this = TVxValueList{}; }
    bool Empty() const { return Items.empty() && !IsRange; }
};
using TVxIntegerList = TVxValueList<int>;
using TVxDoubleList = TVxValueList<double>;

// The condition table: the text for a number, "Unknown Condition n" for others.
std::string TwainConditionText(int number);

// The capability settings of the selected source.
struct TwainCapabilities {
    TVxDoubleList XResolution, YResolution, XScaling, YScaling;
    TVxDoubleList Contrast, Brightness, Threshold, Rotation;
    TVxIntegerList PixelType, BitDepth, Orientation, StandardSize;
    double Gamma = 2.2;
    double PhysicalWidth = 0, PhysicalHeight = 0;
    bool FeederEnabled = false, AutoFeed = false, DuplexEnabled = false;
    bool FeederLoaded = false, DuplexSupported = false, PaperDetectable = false;
    bool ProgressIndicators = true;
    bool AutoDeskew = false, AutoBorderDetection = false, AutoBrightness = false,
         AutoRotate = false;
    uint8_t Filter = 0;  // 0 none, else the filter value + 1
    bool AcquireFrameEnabled = false;
    double AcquireFrame[4] = {0, 0, 0, 0};  // left, top, right, bottom in inches
    bool UndefinedImageSize = false;
};

// The stand-in for the proxy window that owns the source's dialogs.
struct TwainProxyWindow {
    bool enabled = true;
};

using DsmEntryProc = uint16_t (*)(twain::TW_IDENTITY*, twain::TW_IDENTITY*, uint32_t, uint16_t,
                                  uint16_t, void*);

// What one acquisition leaves for the next: the loaded source manager and the proxy window.
struct TwainShared {
    bool ManagerLoaded = false;
    DsmEntryProc Entry = nullptr;
    std::unique_ptr<TwainProxyWindow> ProxyWindow;
};

// The TWAIN settings of an IO component, kept from one acquisition to the next.
class TVxTWainParams {
public:
    // `multi_image`: the owner is the multi-image IO component (feeder and duplex on by default).
    explicit TVxTWainParams(bool multi_image = false);
    ~TVxTWainParams();
    TVxTWainParams(const TVxTWainParams&) = delete;
    TVxTWainParams& operator=(const TVxTWainParams&) = delete;

    bool VisibleDialog = true;
    bool BufferedTransfer = true;
    bool UseMemoryHandle = true;
    bool FileTransfer = false;
    bool MinimalNegotiation = false;
    std::string AppVersionInfo, AppManufacturer, AppProductFamily, AppProductName;
    int LastError = 0;
    std::string LastErrorStr;
    // Steps are appended to this file when it is set; nothing is logged otherwise.
    std::string LogFile;

    // The source list, filled on first use with every source that has a product name.
    const std::vector<twain::TW_IDENTITY>& SourceList();
    void RefreshSourceList();
    int SelectedSource() const { return selected_source_; }
    // Changing the selection forgets the capabilities read and reads them again at once.
    void SetSelectedSource(int index);
    // Selects the first source whose product name begins with `name` (letter case ignored);
    // false when none does.
    bool SelectSourceByName(const std::string& name);

    // The capability settings; the first use per selection reads them from the source.
    TwainCapabilities& Capabilities();
    // Reads them again now (false when the source could not be opened).
    bool ReadCapabilities();
    bool CapabilitiesRead() const { return capabilities_read_; }

    TwainShared& Shared() { return shared_; }
    void ClearLastError() {
        LastError = 0;
        LastErrorStr.clear();
    }
    void Log(const std::string& message) const;

    // The entry point the acquisition calls; the SANE source manager unless replaced (tests).
    DsmEntryProc EntryOverride = nullptr;

private:
    friend class TwainAcquisition;
    int selected_source_ = 0;
    bool source_list_filled_ = false;
    std::vector<twain::TW_IDENTITY> source_list_;
    bool capabilities_read_ = false;
    TwainCapabilities caps_;
    TwainShared shared_;
};

// Reads a file the source wrote into the container, choosing the reader by content; true when
// a picture was read.
using TwainFileLoader =
    std::function<bool(const std::string& file_name, TVxBitmap& image, TIOParams& params)>;
// Told of every page taken; answering false ends a feeder batch after this page.
using TwainPageEvent = std::function<bool()>;

// Takes one image (or, with `on_page`, every page the source holds) into `image`. True when an
// image was transferred; the last one stays in the container.
bool TwainAcquire(TVxBitmap& image, TVxTWainParams& tp, bool native_pixel_format,
                  ProgressRec& progress, TIOParams& params, const TwainFileLoader& loader = {},
                  const TwainPageEvent& on_page = {});

// The source selection dialog: true and the chosen product name when the user chose a source.
bool TwainSelectSource(TVxTWainParams& tp, std::string& product_name);

// Turns a packed bitmap (information header, colour table, rows bottom-up) into the container:
// pf1g for one bit per pixel, else pf24RGB. False when the bitmap is malformed.
bool PackedBitmapToContainer(const std::vector<uint8_t>& bitmap, TVxBitmap& image,
                             TIOParams& params);

}  // namespace vx
