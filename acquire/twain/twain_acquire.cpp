// The acquisition: drives the source manager through the protocol's states, negotiates
// capabilities, runs the modal loop and transfers images into the container.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "acquire/twain/twain_params.h"
#include "formats/bmp/bmp_reader.h"
#include "image/vx_bitmap.h"
#include "image/vx_mask.h"
#include "io/checked_size.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "platform/system.h"

namespace vx {

using namespace twain;

namespace {

// The modal loop gives up when the source says nothing for this many turns (10 ms each).
constexpr int kMaxIdleTurns = 60000;
// A memory transfer ends after this many answers that carry no rows.
constexpr int kMaxEmptyStrips = 1000;
// Kept strips of an image of unknown length.
constexpr size_t kMaxKeptBytes = size_t{1} << 30;

// Zeroes all 34 bytes first, then copies at most 33 characters, so the last byte always stays zero
// and the field is terminated. Longer text is cut after its 33rd character.
void CopyField(char (&target)[34], const std::string& text) {
    std::memset(target, 0, sizeof target);
    std::strncpy(target, text.c_str(), 33);
}

// Compares no more than the 34 bytes an identity name field holds, so a field without a terminator
// is never read past its end. Two names are equal when they match up to and including their first
// NUL.
bool SameName(const char* a, const char* b) { return std::strncmp(a, b, 34) == 0; }

}  // namespace

// Returns a fixed sentence for each listed number. 20 and 21 share one text. Numbers with no case,
// such as 7, 8 or 42, fall to the default and give "Unknown Condition 7" and so on. Call uses this
// to fill LastErrorStr.
std::string TwainConditionText(int number) {
    switch (number) {
        case 0:
            return "Operation worked.";
        case 1:
            return "General failure. Unload Source immediately.";
        case 2:
            return "Not enough memory to complete operation.";
        case 3:
            return "Source Manager unable to find the specified Source.";
        case 4:
            return "Source is connected to maximum supported number of applications.";
        case 5:
            return "Source or Source Manager reported an error to the user and handled the error; "
                   "no application action required.";
        case 6:
            return "Capability not supported by Source or operation (get,set) is not supported "
                   "on capability, or capability had dependencies on other capabilities and "
                   "cannot be operated upon at this time";
        case 9:
            return "Unrecognized operation triplet.";
        case 10:
            return "Data parameter out of supported range.";
        case 11:
            return "Illegal operation for current Source Manager Source state.";
        case 12:
            return "Unknown destination in DSM_Entry.";
        case 13:
            return "Capability not supported by Source.";
        case 14:
            return "Operation not supported on capability.";
        case 15:
            return "Capability has dependencies on other capabilities and cannot be operated upon "
                   "at this time.";
        case 16:
            return "File System operation is denied (file is protected).";
        case 17:
            return "Operation failed because file already exists.";
        case 18:
            return "File not found.";
        case 19:
            return "Operation failed because directory is not empty.";
        case 20:
        case 21:
            return "Transfer failed because of a feeder error";
        default:
            return "Unknown Condition " + std::to_string(number);
    }
}

// One operation's protocol record and the steps it takes.
class TwainAcquisition {
public:
    // Fills the application identity that Call passes as the first argument of every entry call.
    // Info gets at most 33 characters. The three name fields go through CopyField and always end
    // in a terminator. The dialog is shown only when VisibleDialog is set, and ModalUI is always
    // requested.
    explicit TwainAcquisition(TVxTWainParams& tp) : tp_(tp), shared_(tp.Shared()) {
        app_.Id = 0;
        app_.Version.MajorNum = 1;
        app_.Version.MinorNum = 0;
        app_.Version.Language = 13;
        app_.Version.Country = 1;
        std::strncpy(app_.Version.Info, tp.AppVersionInfo.c_str(), 33);
        app_.ProtocolMajor = 1;
        app_.ProtocolMinor = 9;
        app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
        CopyField(app_.Manufacturer, tp.AppManufacturer);
        CopyField(app_.ProductFamily, tp.AppProductFamily);
        CopyField(app_.ProductName, tp.AppProductName);
        ui_.ShowUI = tp.VisibleDialog;
        ui_.ModalUI = true;
    }

    // ---- calls ----

    bool Call(TW_IDENTITY* dest, uint32_t dg, uint16_t dat, uint16_t msg, void* data) {
        // Preset to failure so that a missing entry point, or an exception thrown by the entry,
        // counts as a failed call and is logged below.
        rc_ = TWRC_FAILURE;
        if (shared_.Entry != nullptr) {
            try {
                rc_ = shared_.Entry(&app_, dest, dg, dat, msg, data);
            } catch (...) {
                rc_ = TWRC_FAILURE;
            }
        }
        // Event routing, transfer done and end of list are answers, not failures.
        const bool failure = rc_ != TWRC_SUCCESS && rc_ != TWRC_DSEVENT && rc_ != TWRC_NOTDSEVENT &&
                             rc_ != TWRC_XFERDONE && rc_ != TWRC_ENDOFLIST;
        // Only real failures overwrite LastError and LastErrorStr and reach the log. The prefix
        // tells a manager call (null destination) from a source call.
        if (failure) {
            tp_.LastError = rc_;
            tp_.LastErrorStr = TwainConditionText(rc_);
            tp_.Log(std::string(dest == nullptr ? "VXTW_Mgr : " : "VXTW_DS : ") + tp_.LastErrorStr);
        }
        // Only plain success returns true. DSEVENT, XFERDONE, ENDOFLIST and the like return false
        // without being logged, so callers that care about them read rc_ directly.
        return rc_ == TWRC_SUCCESS;
    }
    // Manager calls always use the control group and a null destination.
    bool Mgr(uint16_t dat, uint16_t msg, void* data) {
        return Call(nullptr, DG_CONTROL, dat, msg, data);
    }
    // Source calls are addressed to source_, which OpenSource fills before the source is opened.
    bool Ds(uint32_t dg, uint16_t dat, uint16_t msg, void* data) {
        return Call(&source_, dg, dat, msg, data);
    }

    // Keeps only the first failure of an operation: its stage, which is the state being entered
    // (2, 4 or 5), its return code, and a condition code. Later calls return at once.
    void NoteFirstError(int stage) {
        if (first_error_stage_ != 0) {
            return;
        }
        first_error_stage_ = stage;
        first_error_rc_ = rc_;
        // The status query below goes through Call and overwrites rc_, so the failing code is
        // saved here and put back at the end. Callers still see the original answer.
        const uint16_t rc = rc_;
        TW_STATUS status;
        // At state 4 or above the source is open and is asked for its status. At state 3 only the
        // manager can answer. Below 3 nothing is open, so 11 is stored, which TwainConditionText
        // names as an illegal operation for the current state. A failed status query stores 1.
        if (state_ >= 4) {
            first_error_cc_ =
                Ds(DG_CONTROL, DAT_STATUS, MSG_GET, &status) ? status.ConditionCode : 1;
        } else if (state_ == 3) {
            first_error_cc_ = Mgr(DAT_STATUS, MSG_GET, &status) ? status.ConditionCode : 1;
        } else {
            first_error_cc_ = 11;
        }
        rc_ = rc;
    }

    // ---- opening and closing (steps 2 to 5 and 9) ----

    bool OpenManager() {
        // The proxy window lives in the shared record and is reused by later acquisitions. Only
        // the TVxTWainParams destructor releases it.
        if (!shared_.ProxyWindow) {
            tp_.Log("CreateProxyWindow");
            shared_.ProxyWindow = std::make_unique<TwainProxyWindow>();
        }
        tp_.Log("VXTW_LoadSourceManager");
        // The entry point is chosen once per shared record. EntryOverride, when set, takes the
        // place of DSM_Entry.
        if (!shared_.ManagerLoaded) {
            shared_.Entry = tp_.EntryOverride != nullptr ? tp_.EntryOverride : &DSM_Entry;
            shared_.ManagerLoaded = true;
        }
        // State 2 is set before the open call, so a failure is noted at stage 2, and
        // NoteFirstError stores condition 11 because no status can be asked yet.
        state_ = 2;
        if (!Mgr(DAT_PARENT, MSG_OPENDSM, shared_.ProxyWindow.get())) {
            NoteFirstError(2);
            return false;
        }
        // State 3 means the manager is open. Unwind sends the matching close.
        state_ = 3;
        return true;
    }

    // Asks for the first identity, then the next, until an answer is not plain success; end of
    // list makes Mgr return false. Entries with an empty product name are dropped. The counter
    // caps the loop at 1000 answers even if the manager never reports the end.
    void Enumerate(std::vector<TW_IDENTITY>& list) {
        list.clear();
        TW_IDENTITY id;
        bool more = Mgr(DAT_IDENTITY, MSG_GETFIRST, &id);
        // Bounded: a source manager never lists more sources than this.
        for (int i = 0; more && i < 1000; ++i) {
            if (id.ProductName[0] != '\0') {
                list.push_back(id);
            }
            // Reset so that fields from the previous entry never carry over into the next answer.
            id = TW_IDENTITY{};
            more = Mgr(DAT_IDENTITY, MSG_GETNEXT, &id);
        }
    }

    // Works only right after OpenManager (state 3). The cached source list is filled on first use
    // so the selected index can be turned into a name.
    bool OpenSource() {
        tp_.Log("VXTW_OpenSource");
        if (state_ != 3) {
            tp_.Log("  VXTW_OpenSource : already loaded");
            return false;
        }
        if (!tp_.source_list_filled_) {
            Enumerate(tp_.source_list_);
            tp_.source_list_filled_ = true;
        }
        // When the selection is out of range or names an empty product, source_ stays zeroed and
        // OPENDS is sent with that zeroed identity.
        source_ = TW_IDENTITY{};
        const int index = tp_.selected_source_;
        if (index >= 0 && static_cast<size_t>(index) < tp_.source_list_.size() &&
            tp_.source_list_[static_cast<size_t>(index)].ProductName[0] != '\0') {
            // Copied because the listing loop below overwrites source_ on every step.
            const TW_IDENTITY wanted = tp_.source_list_[static_cast<size_t>(index)];
            // Lists again and stops at the first entry whose product name matches, so source_
            // holds the manager's current record for that name. The match is by product name
            // alone.
            bool more = Mgr(DAT_IDENTITY, MSG_GETFIRST, &source_);
            for (int i = 0; more && i < 1000; ++i) {
                if (SameName(source_.ProductName, wanted.ProductName)) {
                    break;
                }
                source_ = TW_IDENTITY{};
                more = Mgr(DAT_IDENTITY, MSG_GETNEXT, &source_);
            }
        }
        // On failure the state stays 3, so NoteFirstError asks the manager, not the source, for
        // the condition code.
        if (!Mgr(DAT_IDENTITY, MSG_OPENDS, &source_)) {
            NoteFirstError(4);
            return false;
        }
        state_ = 4;
        return true;
    }

    // Steps down from whatever state was reached: transfers are ended (7 or 6 to 5), the source is
    // disabled (5 to 4), closed (4 to 3), and the manager closed (3 to 2). Each test sees the
    // state the previous step left, so one call goes all the way. Close results are ignored and
    // the state drops anyway. At state 1 or 2 nothing is sent.
    void Unwind() {
        if (state_ >= 6) {
            EndAllTransfers();
        }
        if (state_ == 5) {
            DisableSource();
        }
        if (state_ == 4) {
            Mgr(DAT_IDENTITY, MSG_CLOSEDS, &source_);
            state_ = 3;
        }
        if (state_ == 3) {
            Mgr(DAT_PARENT, MSG_CLOSEDSM, shared_.ProxyWindow.get());
            state_ = 2;
        }
    }

    // Acts only at state 5. Whether or not the source agrees, the state drops to 4, so Unwind can
    // still close the source.
    void DisableSource() {
        if (state_ == 5 && Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui_)) {
            state_ = 4;
        } else if (state_ == 5) {
            state_ = 4;  // the source refused; go on closing it
        }
    }

    // ---- capabilities ----

    bool GetCap(uint16_t id, TW_CAPABILITY& cap) {
        // Starts from a zeroed record with the don't-care container. It serves both to read a
        // value and as a probe of whether the source knows the capability at all.
        cap = TW_CAPABILITY{};
        cap.Cap = id;
        cap.ConType = TWON_DONTCARE16;
        return Ds(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
    }
    // For fixed-point types the value is converted there and back, so the number sent is one the
    // fixed-point form can hold exactly. Other types pass through unchanged.
    bool SetOne(uint16_t id, uint16_t type, double value) {
        TW_CAPABILITY cap;
        cap.Cap = id;
        cap.ConType = TWON_ONEVALUE;
        cap.ItemType = type;
        cap.Items = {type == TWTY_FIX32 ? FromFix32(ToFix32(value)) : value};
        return Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    }
    // Probes first, so a capability the source does not know is never set. The flag is sent as 1
    // or 0.
    bool SetBool(uint16_t id, bool value) {
        TW_CAPABILITY probe;
        return GetCap(id, probe) && SetOne(id, TWTY_BOOL, value ? 1 : 0);
    }
    // Sends only the parts the Changed bits mark, in this order: enumeration, range, then the
    // current value. Returns false without sending anything when nothing changed or the source
    // lacks the capability. Otherwise returns true only if every set it tried succeeded.
    // SetCapabilities uses this result for the pixel type.
    template <typename T>
    bool SetSetting(uint16_t id, const TVxValueList<T>& setting, uint16_t type) {
        TW_CAPABILITY probe;
        if (setting.Changed == 0 || !GetCap(id, probe)) {
            return false;
        }
        // Applies the same fixed-point rounding as SetOne to each value of the list.
        auto fix = [&](T v) {
            return type == TWTY_FIX32 ? FromFix32(ToFix32(static_cast<double>(v)))
                                      : static_cast<double>(v);
        };
        bool ok = true;
        if ((setting.Changed & TVxValueList<T>::kItemsChanged) && !setting.Items.empty()) {
            TW_CAPABILITY cap;
            cap.Cap = id;
            cap.ConType = TWON_ENUMERATION;
            cap.ItemType = type;
            for (T v : setting.Items) {
                cap.Items.push_back(fix(v));
            }
            // The current index is the position of CurrentValue in Items, or 0 when it is absent.
            // For example, Items {75, 150, 300} with CurrentValue 150 gives index 1.
            const auto at =
                std::find(setting.Items.begin(), setting.Items.end(), setting.CurrentValue);
            cap.CurrentIndex =
                at == setting.Items.end() ? 0 : static_cast<uint32_t>(at - setting.Items.begin());
            ok = Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap) && ok;
        }
        // A range is sent only when the setting is also marked as a range. Its items are always
        // fixed point, whatever type the caller passed.
        if ((setting.Changed & TVxValueList<T>::kRangeChanged) && setting.IsRange) {
            TW_CAPABILITY cap;
            cap.Cap = id;
            cap.ConType = TWON_RANGE;
            cap.ItemType = TWTY_FIX32;
            cap.MinValue = fix(setting.RangeMin);
            cap.MaxValue = fix(setting.RangeMax);
            cap.StepSize = fix(setting.RangeStep);
            cap.CurrentValue = fix(setting.CurrentValue);
            ok = Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap) && ok;
        }
        // Sent last, so an explicitly changed current value wins over the current value carried by
        // the enumeration or range above.
        if (setting.Changed & TVxValueList<T>::kCurrentChanged) {
            tp_.Log("  VXTW_SetCapabilities : capability " + std::to_string(id));
            ok = SetOne(id, type, static_cast<double>(setting.CurrentValue)) && ok;
        }
        return ok;
    }

    // Clears the list first, so a failed read leaves it empty. With the resolution flag, a
    // negative single value is read as 300. A one-value answer gives one item that is also
    // current. An enumeration gives its items, plus the current value if the index is in range. An
    // array gives items only. A range gives bounds, step and current. Changed is zeroed at the end
    // so the read values are not later sent back as user changes.
    template <typename T>
    bool ReadSetting(uint16_t id, TVxValueList<T>& setting, bool resolution = false) {
        TW_CAPABILITY cap;
        if (!GetCap(id, cap)) {
            setting.Clear();
            return false;
        }
        setting.Clear();
        auto value = [&](double v) { return static_cast<T>(v); };
        switch (cap.ConType) {
            case TWON_ONEVALUE:
                if (!cap.Items.empty()) {
                    double v = cap.Items[0];
                    if (resolution && v < 0) {
                        v = 300;
                    }
                    setting.Items = {value(v)};
                    setting.CurrentValue = value(v);
                }
                break;
            case TWON_ENUMERATION:
                for (double v : cap.Items) {
                    setting.Items.push_back(value(v));
                }
                if (cap.CurrentIndex < cap.Items.size()) {
                    setting.CurrentValue = value(cap.Items[cap.CurrentIndex]);
                }
                break;
            case TWON_ARRAY:
                for (double v : cap.Items) {
                    setting.Items.push_back(value(v));
                }
                break;
            case TWON_RANGE:
                setting.IsRange = true;
                setting.RangeMin = value(cap.MinValue);
                setting.RangeMax = value(cap.MaxValue);
                setting.RangeStep = value(cap.StepSize);
                setting.CurrentValue = value(cap.CurrentValue);
                break;
            default:
                break;
        }
        setting.Changed = 0;
        return true;
    }
    // Stores the source's current value as a flag. When the source lacks the capability or gives
    // no value, it stores the caller's default instead and returns false.
    bool ReadBool(uint16_t id, bool& target, bool unsupported) {
        TW_CAPABILITY cap;
        double v = 0;
        if (GetCap(id, cap) && OneOf(cap, v)) {
            target = v != 0;
            return true;
        }
        target = unsupported;
        return false;
    }
    // Same as ReadBool for a number: the default is stored and false returned when no value is
    // available.
    bool ReadDouble(uint16_t id, double& target, double unsupported) {
        TW_CAPABILITY cap;
        double v = 0;
        if (GetCap(id, cap) && OneOf(cap, v)) {
            target = v;
            return true;
        }
        target = unsupported;
        return false;
    }
    // Picks the current value: the current value of a range, the item at CurrentIndex of an
    // enumeration, or else the first item. For example, an enumeration {1, 2, 3} with index 5
    // yields 1. An empty one-value or array answer yields nothing.
    static bool OneOf(const TW_CAPABILITY& cap, double& v) {
        if (cap.ConType == TWON_RANGE) {
            v = cap.CurrentValue;
            return true;
        }
        if (cap.ConType == TWON_ENUMERATION && cap.CurrentIndex < cap.Items.size()) {
            v = cap.Items[cap.CurrentIndex];
            return true;
        }
        if (!cap.Items.empty()) {
            v = cap.Items[0];
            return true;
        }
        return false;
    }

    // Sends a set only when the source reports units other than inches. Frame values sent or read
    // afterwards are then in inches.
    void SetUnitsToInches() {
        TW_CAPABILITY cap;
        double units = 0;
        if (GetCap(ICAP_UNITS, cap) && OneOf(cap, units) && units != TWUN_INCHES) {
            SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES);
        }
    }

    // Under minimal negotiation, only the file mechanism is chosen here and nothing is sent.
    // Otherwise units go first so that later resolution and frame values use inches. If the source
    // still reports vanilla after chocolate was requested, invert_bilevel_ is set, and Acquire
    // inverts 1-bit memory transfers afterwards.
    void SetCapabilities(TwainCapabilities& caps) {
        tp_.Log("VXTW_SetCapabilities");
        if (tp_.MinimalNegotiation) {
            mode_ = 2;
            return;
        }
        tp_.Log("  VXTW_SetCapabilities : ICAP_UNITS");
        SetUnitsToInches();
        TW_CAPABILITY cap;
        if (GetCap(ICAP_PIXELFLAVOR, cap)) {
            SetOne(ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_CHOCOLATE);
            double flavor = 0;
            if (GetCap(ICAP_PIXELFLAVOR, cap) && OneOf(cap, flavor) && flavor == TWPF_VANILLA) {
                invert_bilevel_ = true;
            }
        }
        if (caps.UndefinedImageSize) {
            SetBool(ICAP_UNDEFINEDIMAGESIZE, true);
        }
        SetSetting(ICAP_CONTRAST, caps.Contrast, TWTY_FIX32);
        SetSetting(ICAP_BRIGHTNESS, caps.Brightness, TWTY_FIX32);
        SetSetting(ICAP_THRESHOLD, caps.Threshold, TWTY_FIX32);
        SetSetting(ICAP_ROTATION, caps.Rotation, TWTY_FIX32);
        // Pixel types above RGB are brought back to RGB before being sent. TransferOne in any case
        // switches to native for images whose type is above RGB.
        if (caps.PixelType.CurrentValue > TWPT_RGB) {
            caps.PixelType.SetCurrent(TWPT_RGB);
        }
        const bool pixel_type_sent = SetSetting(ICAP_PIXELTYPE, caps.PixelType, TWTY_UINT16);
        // Reads whatever the last call in the pixel-type step returned. If that step sent nothing,
        // this is the code left by earlier calls.
        const bool pixel_steps_ok = rc_ == TWRC_SUCCESS;
        SetSetting(ICAP_BITDEPTH, caps.BitDepth, TWTY_UINT16);
        SetSetting(ICAP_XRESOLUTION, caps.XResolution, TWTY_FIX32);
        SetSetting(ICAP_YRESOLUTION, caps.YResolution, TWTY_FIX32);
        SetSetting(ICAP_XSCALING, caps.XScaling, TWTY_FIX32);
        SetSetting(ICAP_YSCALING, caps.YScaling, TWTY_FIX32);
        // When the source reports a non-zero value and an RGB pixel type was sent, value 0 is
        // requested. Planar images are sent to the native path by TransferOne anyway.
        double planar = 0;
        if (GetCap(ICAP_PLANARCHUNKY, cap) && OneOf(cap, planar) && planar != 0 &&
            pixel_type_sent && caps.PixelType.CurrentValue == TWPT_RGB) {
            SetOne(ICAP_PLANARCHUNKY, TWTY_UINT16, 0);
        }
        // The transfer mechanism: memory when the source offers it, else native.
        bool settled = false;
        // Memory counts as offered when it is listed, or lies within a reported range. It is
        // settled only if the read-back value confirms memory. A source listing only native and
        // file leaves buffered mode unsettled.
        if (mode_ == 1 && pixel_steps_ok && GetCap(ICAP_XFERMECH, cap)) {
            const bool offers_memory = std::find(cap.Items.begin(), cap.Items.end(),
                                                 double{TWSX_MEMORY}) != cap.Items.end() ||
                                       (cap.ConType == TWON_RANGE && cap.MinValue <= TWSX_MEMORY &&
                                        cap.MaxValue >= TWSX_MEMORY);
            double mech = -1;
            if (offers_memory && SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY) &&
                GetCap(ICAP_XFERMECH, cap) && OneOf(cap, mech) && mech == TWSX_MEMORY) {
                settled = true;
            }
        }
        // File mode needs the capability to exist, the set to succeed and the read-back to confirm
        // the file mechanism.
        if (mode_ == 2) {
            double mech = -1;
            settled = GetCap(ICAP_XFERMECH, cap) && SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE) &&
                      GetCap(ICAP_XFERMECH, cap) && OneOf(cap, mech) && mech == TWSX_FILE;
        }
        // Any unsettled choice ends in native mode. Native is requested only if the source knows
        // the capability.
        if (!settled) {
            mode_ = 0;
            if (GetCap(ICAP_XFERMECH, cap)) {
                SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE);
            }
        }
        // The feeder is set either way. The options below are only switched on when asked for and
        // are never switched off here.
        SetBool(CAP_FEEDERENABLED, caps.FeederEnabled);
        if (caps.AutoFeed) {
            SetBool(CAP_AUTOFEED, true);
        }
        if (caps.AutoDeskew) {
            SetBool(ICAP_AUTOMATICDESKEW, true);
        }
        if (caps.AutoBorderDetection) {
            SetBool(ICAP_AUTOMATICBORDERDETECTION, true);
        }
        if (caps.AutoBrightness) {
            SetBool(ICAP_AUTOBRIGHT, true);
        }
        if (caps.AutoRotate) {
            SetBool(ICAP_AUTOMATICROTATE, true);
        }
        // Filter is stored one above the source's value, with 0 meaning "leave alone". For
        // example, a Filter of 3 sends 2, and ReadAll adds the one back.
        if (caps.Filter != 0 && GetCap(ICAP_FILTER, cap)) {
            SetOne(ICAP_FILTER, TWTY_UINT16, caps.Filter - 1);
        }
        SetSetting(ICAP_SUPPORTEDSIZES, caps.StandardSize, TWTY_UINT16);
        SetSetting(ICAP_ORIENTATION, caps.Orientation, TWTY_UINT16);
        SetBool(CAP_INDICATORS, caps.ProgressIndicators);
        SetBool(CAP_DUPLEXENABLED, caps.DuplexEnabled);
        // The frame is left, top, right, bottom in the units set above, sent as fixed point. The
        // answer is not checked.
        if (caps.AcquireFrameEnabled) {
            TW_IMAGELAYOUT layout;
            layout.Frame.Left = ToFix32(caps.AcquireFrame[0]);
            layout.Frame.Top = ToFix32(caps.AcquireFrame[1]);
            layout.Frame.Right = ToFix32(caps.AcquireFrame[2]);
            layout.Frame.Bottom = ToFix32(caps.AcquireFrame[3]);
            Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
        }
    }

    // Resolutions are read even under minimal negotiation. All other values only without it.
    // Scaling falls back to a single 1.0, gamma to 2.2, indicators to on, and orientation to one
    // item 0.
    void ReadAll(TwainCapabilities& caps) {
        if (!tp_.MinimalNegotiation) {
            SetUnitsToInches();
        }
        ReadSetting(ICAP_XRESOLUTION, caps.XResolution, true);
        ReadSetting(ICAP_YRESOLUTION, caps.YResolution, true);
        if (!tp_.MinimalNegotiation) {
            if (!ReadSetting(ICAP_XSCALING, caps.XScaling)) {
                caps.XScaling.Items = {1.0};
                caps.XScaling.CurrentValue = 1.0;
            }
            if (!ReadSetting(ICAP_YSCALING, caps.YScaling)) {
                caps.YScaling.Items = {1.0};
                caps.YScaling.CurrentValue = 1.0;
            }
            ReadSetting(ICAP_CONTRAST, caps.Contrast);
            ReadSetting(ICAP_BRIGHTNESS, caps.Brightness);
            ReadSetting(ICAP_THRESHOLD, caps.Threshold);
            ReadSetting(ICAP_ROTATION, caps.Rotation);
            ReadSetting(ICAP_PIXELTYPE, caps.PixelType);
            ReadSetting(ICAP_BITDEPTH, caps.BitDepth);
            ReadDouble(ICAP_GAMMA, caps.Gamma, 2.2);
            ReadDouble(ICAP_PHYSICALHEIGHT, caps.PhysicalHeight, 0);
            ReadDouble(ICAP_PHYSICALWIDTH, caps.PhysicalWidth, 0);
            ReadBool(CAP_FEEDERENABLED, caps.FeederEnabled, false);
            ReadBool(CAP_AUTOFEED, caps.AutoFeed, false);
            ReadBool(ICAP_AUTOMATICDESKEW, caps.AutoDeskew, false);
            ReadBool(ICAP_AUTOMATICBORDERDETECTION, caps.AutoBorderDetection, false);
            ReadBool(ICAP_AUTOBRIGHT, caps.AutoBrightness, false);
            ReadBool(ICAP_AUTOMATICROTATE, caps.AutoRotate, false);
            double filter = 0;
            // Undoes the offset SetCapabilities applies. A source value of 2 becomes 3, and the
            // clamp keeps values such as -1 or very large ones within the byte, so an unsupported
            // filter gives 0.
            caps.Filter = ReadDouble(ICAP_FILTER, filter, 0)
                              ? static_cast<uint8_t>(std::clamp(filter + 1, 0.0, 255.0))
                              : 0;
            ReadBool(CAP_FEEDERLOADED, caps.FeederLoaded, false);
            ReadBool(CAP_PAPERDETECTABLE, caps.PaperDetectable, false);
            ReadBool(CAP_DUPLEXENABLED, caps.DuplexEnabled, false);
            ReadBool(CAP_DUPLEX, caps.DuplexSupported, false);
            if (!ReadSetting(ICAP_ORIENTATION, caps.Orientation)) {
                caps.Orientation.Items = {0};
            }
            ReadSetting(ICAP_SUPPORTEDSIZES, caps.StandardSize);
            ReadBool(CAP_INDICATORS, caps.ProgressIndicators, true);
            if (caps.AcquireFrameEnabled) {
                TW_IMAGELAYOUT layout;
                if (Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout)) {
                    caps.AcquireFrame[0] = FromFix32(layout.Frame.Left);
                    caps.AcquireFrame[1] = FromFix32(layout.Frame.Top);
                    caps.AcquireFrame[2] = FromFix32(layout.Frame.Right);
                    caps.AcquireFrame[3] = FromFix32(layout.Frame.Bottom);
                }
            }
        }
        // Every list's Changed is cleared, including those skipped under minimal negotiation, so
        // freshly read values are not treated as pending changes by the next SetCapabilities.
        for (TVxDoubleList* s :
             {&caps.XResolution, &caps.YResolution, &caps.XScaling, &caps.YScaling, &caps.Contrast,
              &caps.Brightness, &caps.Threshold, &caps.Rotation}) {
            s->Changed = 0;
        }
        for (TVxIntegerList* s :
             {&caps.PixelType, &caps.BitDepth, &caps.Orientation, &caps.StandardSize}) {
            s->Changed = 0;
        }
    }

    // ---- the modal loop and the transfer ----

    void ModalLoop() {
        // Runs while the source is enabled and nothing has stopped it or completed an image. Each
        // turn processes the scan dialogs, then polls the source. An event taken by the source
        // resets the idle count and polls again without sleeping. Otherwise it sleeps 10 ms, so
        // 60000 quiet turns end the loop after about ten minutes.
        tp_.Log("VXTW_ModalEventLoop");
        stop_ = false;
        int idle = 0;
        while (state_ > 4 && !stop_ && !acquired_) {
            if (ScanDialogs* dialogs = CurrentScanDialogs()) {
                dialogs->ProcessEvents();
            }
            if (MessageHook()) {
                idle = 0;
                continue;
            }
            if (++idle > kMaxIdleTurns) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Cleared so that a later loop on the same object does not end at once.
        stop_ = false;
    }

    // Polls the source with a process-event call. Returns true only when the source answers
    // DSEVENT. In both cases the announced message is still handled.
    bool MessageHook() {
        if (state_ < 5) {
            return false;
        }
        TW_EVENT event;
        Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
        const bool taken = rc_ == TWRC_DSEVENT;
        switch (event.TWMessage) {
            case MSG_XFERREADY:
                // Guards against a second transfer-ready message starting transfers while one is
                // in progress.
                if (!in_transfer_) {
                    in_transfer_ = true;
                    state_ = 6;
                    TransferImages();
                    if (disable_after_transfer_) {
                        DisableSource();
                    }
                    in_transfer_ = false;
                }
                break;
            // A close request disables the source, which drops the state to 4 and ends ModalLoop.
            case MSG_CLOSEDSREQ:
                DisableSource();
                break;
            default:
                break;
        }
        return taken;
    }

    // From state 7, ends the current transfer. The pending count decides between 6 and 5. From 6,
    // discards the remaining pending transfers and returns to 5. For example, state 7 with a count
    // of 2 goes to 6, then after the reset to 5.
    void EndAllTransfers() {
        if (state_ == 7) {
            pending_ = TW_PENDINGXFERS{};
            Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending_);
            state_ = pending_.Count != 0 ? 6 : 5;
        }
        if (state_ == 6) {
            pending_ = TW_PENDINGXFERS{};
            Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending_);
            state_ = 5;
        }
    }

    // Transfers the image the source announced and, for a feeder batch with a page event, every
    // further page it holds.
    void TransferImages() {
        // After each image, a transfer left at state 7 is ended and the pending count decides
        // whether another page waits (state 6). The loop continues only when the image completed,
        // a page event exists and returns true, and pages remain. Without on_page_, one image is
        // taken. Afterwards stop_ ends the modal loop and any remaining transfers are discarded.
        tp_.Log("VXTW_XferReady");
        for (;;) {
            const bool done = TransferOne();
            if (state_ == 7) {
                pending_ = TW_PENDINGXFERS{};
                Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending_);
                state_ = pending_.Count != 0 ? 6 : 5;
            }
            bool more = state_ == 6;
            if (done && on_page_) {
                more = on_page_() && more;
            } else {
                more = false;
            }
            if (!more) {
                break;
            }
        }
        stop_ = true;
        EndAllTransfers();
    }

    // In native pixel format, depths 1, 8, 16 and 48 keep their own formats, and any other depth
    // becomes 24-bit RGB. Otherwise only 1-bit stays, and every other depth becomes 24-bit RGB.
    // For example, 16 bits gives pf16g natively and pf24RGB otherwise.
    TVxPixelFormat ContainerFormat(int bpp) const {
        if (native_) {
            switch (bpp) {
                case 1:
                    return pf1g;
                case 8:
                    return pf8g;
                case 16:
                    return pf16g;
                case 48:
                    return pfRGB48;
                default:
                    return pf24RGB;
            }
        }
        return bpp == 1 ? pf1g : pf24RGB;
    }

    // Checks the size against the configured limits first. Reallocates only when size or format
    // differ. A 1-bit container is filled with set bits, and CopyStrip then clears the bits the
    // source sends as 0. The result confirms that the container really has the requested size.
    bool Allocate(int width, int height, int bpp) {
        if (!CheckDimensions(width, height, params_->Limits).ok()) {
            return false;
        }
        const TVxPixelFormat format = ContainerFormat(bpp);
        if (image_->Width() != width || image_->Height() != height ||
            image_->PixelFormat() != format) {
            image_->Allocate(width, height, format);
        }
        if (format == pf1g) {
            for (int32_t y = 0; y < height; ++y) {
                std::memset(image_->Scanline(y), 0xFF, static_cast<size_t>(image_->RowLen()));
            }
        }
        return image_->Width() == width && image_->Height() == height;
    }

    // One image. True when it was transferred completely.
    bool TransferOne() {
        // Without image info, transfers are ended, the source is marked to be disabled, and the
        // image counts as failed.
        TW_IMAGEINFO info;
        if (!Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info)) {
            tp_.Log("VXTW_XferReady : ABORTED, image info not available!");
            EndAllTransfers();
            disable_after_transfer_ = true;
            return false;
        }
        // Outside file mode, types above RGB, planar data or any compression switch to native. The
        // change persists for later pages of the same batch.
        if (mode_ != 2 && (info.PixelType > TWPT_RGB || info.Planar || info.Compression != 0)) {
            mode_ = 0;
        }
        // Depths 1 to 16 count as one sample, 24 as three 8-bit samples, and 48 as three 16-bit
        // samples. Other depths leave the sample fields as they were.
        const int bpp = info.BitsPerPixel;
        if (bpp >= 1 && bpp <= 16) {
            params_->BitsPerSample = bpp;
            params_->SamplesPerPixel = 1;
        } else if (bpp == 24) {
            params_->BitsPerSample = 8;
            params_->SamplesPerPixel = 3;
        } else if (bpp == 48) {
            params_->BitsPerSample = 16;
            params_->SamplesPerPixel = 3;
        }
        params_->SetDpiX(static_cast<int>(std::lround(FromFix32(info.XResolution))));
        params_->SetDpiY(static_cast<int>(std::lround(FromFix32(info.YResolution))));
        params_->Width = info.ImageWidth;
        params_->Height = info.ImageLength;
        params_->FreeColorMap();
        // A negative width or length means the size is not known in advance. The memory path then
        // keeps strips and sizes the image once the transfer ends.
        const bool undefined = info.ImageWidth < 0 || info.ImageLength < 0;
        // A zero size ends all transfers without reading anything.
        if (info.ImageWidth == 0 || info.ImageLength == 0) {
            EndAllTransfers();
            return false;
        }
        // Only memory mode with a known size allocates here. The native and file paths get their
        // container from the BMP reader or loader.
        if (!undefined && mode_ == 1 && !Allocate(info.ImageWidth, info.ImageLength, bpp)) {
            EndAllTransfers();
            return false;
        }
        // Kept for CopyStrip and for the late allocation of an image of unknown size.
        bpp_ = bpp;
        switch (mode_) {
            case 1:
                tp_.Log("  VXTW_XferReady : buffered transfer mode");
                return MemoryTransfer(info, undefined);
            case 2:
                return FileTransferImage();
            default:
                return NativeTransfer();
        }
    }

    // A cancel stops the loop and sets state 7, so the caller's end-of-transfer still runs. Any
    // other failure leaves state 6, meaning the transfer is still pending. With no dialog shown, a
    // failure or cancel also marks the source to be disabled after the transfers.
    void AfterFailedTransfer(uint16_t rc) {
        if (rc == TWRC_CANCEL) {
            stop_ = true;
            state_ = 7;
        } else {
            state_ = 6;
        }
        if ((rc == TWRC_FAILURE || rc == TWRC_CANCEL) && !ui_.ShowUI) {
            disable_after_transfer_ = true;
        }
    }

    // Only XFERDONE counts as a finished transfer; anything else goes to AfterFailedTransfer.
    // State 7 is set before conversion, so the transfer is still ended if the conversion fails.
    // Native results are never inverted afterwards.
    bool NativeTransfer() {
        TW_NATIVEXFER xfer;
        Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &xfer);
        if (rc_ != TWRC_XFERDONE) {
            AfterFailedTransfer(rc_);
            return false;
        }
        state_ = 7;
        if (!PackedBitmapToContainer(xfer.Bitmap, *image_, *params_)) {
            return false;
        }
        acquired_ = true;
        flavor_applies_ = false;
        return true;
    }

    // The current setup is read first so that its format can be kept.
    bool FileTransferImage() {
        TW_SETUPFILEXFER setup;
        if (!Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup)) {
            state_ = 6;
            return false;
        }
        // A private file of our own: the source writes into it.
        std::string pattern = platform::TempDirectory() + "vxtemp-XXXXXX.bmp";
        // The suffix length 4 keeps ".bmp" after the six random characters. The file is created
        // and closed at once, and only its name is handed to the source.
        const int fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
        if (fd < 0) {
            state_ = 6;
            return false;
        }
        close(fd);
        // Removed when the transfer is over, and by a terminating signal before that.
        struct Remove {
            // From here on, the file is deleted on every return path of this method.
            std::string name;
            platform::TSignalCleanup cleanup{name};
            ~Remove() { std::remove(name.c_str()); }
        } remove{pattern};
        // The name plus its terminator must fit the setup's name field. A name that fills it
        // exactly is refused.
        if (pattern.size() >= sizeof setup.FileName) {
            state_ = 6;
            return false;
        }
        std::memset(setup.FileName, 0, sizeof setup.FileName);
        std::memcpy(setup.FileName, pattern.data(), pattern.size());
        // Formats other than these four are replaced by BMP. The answer to the set is not checked;
        // only the file transfer's return code decides.
        if (setup.Format != TWFF_TIFF && setup.Format != TWFF_BMP && setup.Format != TWFF_JFIF &&
            setup.Format != TWFF_PNG) {
            setup.Format = TWFF_BMP;
        }
        setup.VRefNum = 0;
        Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
        Ds(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
        if (rc_ != TWRC_XFERDONE) {
            AfterFailedTransfer(rc_);
            return false;
        }
        state_ = 7;
        bool read = false;
        // A caller-supplied loader reads the file when given. Otherwise the BMP reader is used,
        // and the result counts only if it read without abort and produced a non-empty image.
        if (loader_) {
            read = loader_(pattern, *image_, *params_);
        } else {
            TFileStream stream(pattern, FileMode::kOpenRead);
            bool aborted = false;
            ProgressRec progress(aborted);
            std::unique_ptr<TVxMask> mask;
            const ReadStatus status =
                ReadBmpStream(stream, *image_, 0, *params_, progress, false, false, mask, true);
            read = status.ok() && !aborted && !image_->IsEmpty();
        }
        if (read) {
            acquired_ = true;
            flavor_applies_ = false;
        }
        return read;
    }

    // Holds a strip's header and a copy of its rows while the final size of an image of unknown
    // length is not yet known.
    struct KeptStrip {
        TW_IMAGEMEMXFER block;
        std::vector<uint8_t> bytes;
    };

    bool MemoryTransfer(const TW_IMAGEINFO& info, bool undefined) {
        // Percent per row. A length of 2000 gives 0.05, so a strip ending at row 1000 reports 50.
        // An unknown length gives 0, and progress then stays at 0.
        const double factor = info.ImageLength > 0 ? 100.0 / info.ImageLength : 0;
        TW_SETUPMEMXFER setup;
        // The preferred buffer size must lie between 1 byte and 64 MiB. The same buffer, owned by
        // this method, is reused for every strip.
        if (!Ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) || setup.Preferred == 0 ||
            setup.Preferred > (64u << 20)) {
            state_ = 6;
            return false;
        }
        std::vector<uint8_t> buffer(setup.Preferred, 0);
        std::vector<KeptStrip> kept;
        size_t kept_bytes = 0;
        int empty = 0;
        bool done = false;
        for (;;) {
            TW_IMAGEMEMXFER xfer;
            // Fields are preset to all ones. A BytesPerRow the source leaves untouched stays far
            // larger than the buffer, so that strip counts as carrying no rows.
            xfer.Compression = 0xFFFF;
            xfer.BytesPerRow = xfer.Columns = xfer.Rows = xfer.XOffset = xfer.YOffset =
                xfer.BytesWritten = 0xFFFFFFFF;
            xfer.Memory.Flags = TWMF_APPOWNS | (tp_.UseMemoryHandle ? TWMF_HANDLE : TWMF_POINTER);
            xfer.Memory.Length = static_cast<uint32_t>(buffer.size());
            xfer.Memory.TheMem = buffer.data();
            Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
            const uint16_t rc = rc_;
            if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
                // The strip's rows must lie inside the buffer.
                if (xfer.BytesPerRow == 0 || xfer.BytesPerRow > buffer.size()) {
                    xfer.Rows = 0;
                } else {
                    // Rows are limited to what fits in the buffer. For example, a 65536-byte
                    // buffer with 3000 bytes per row allows at most 21 rows.
                    xfer.Rows = std::min<uint32_t>(
                        xfer.Rows, static_cast<uint32_t>(buffer.size() / xfer.BytesPerRow));
                }
                // Counts consecutive strips without rows. Any strip with rows resets the count.
                empty = xfer.Rows == 0 ? empty + 1 : 0;
                if (undefined) {
                    const size_t bytes = size_t{xfer.Rows} * xfer.BytesPerRow;
                    kept_bytes += bytes;
                    // Kept bytes of an image of unknown length are capped at 1 GiB. Going over
                    // stops the loop and fails the image at state 7.
                    if (kept_bytes > kMaxKeptBytes) {
                        state_ = 7;
                        stop_ = true;
                        return false;
                    }
                    kept.push_back({xfer, std::vector<uint8_t>(
                                              buffer.begin(),
                                              buffer.begin() + static_cast<ptrdiff_t>(bytes))});
                } else {
                    CopyStrip(xfer, buffer.data());
                    progress_->Report(
                        static_cast<int>((static_cast<double>(xfer.YOffset) + xfer.Rows) * factor));
                }
            }
            // After a strip, an abort from progress or more than 1000 empty strips in a row ends
            // the loop at state 7.
            if (rc == TWRC_SUCCESS) {
                if (progress_->Aborted()) {
                    stop_ = true;
                    state_ = 7;
                    if (!ui_.ShowUI) {
                        disable_after_transfer_ = true;
                    }
                    break;
                }
                if (empty > kMaxEmptyStrips) {
                    state_ = 7;
                    stop_ = true;
                    break;
                }
                continue;
            }
            // On completion, the source's caption, if it has one, becomes the file name, and state
            // 7 marks the transfer as finished.
            if (rc == TWRC_XFERDONE) {
                TW_CAPABILITY caption;
                params_->FileName.clear();
                if (GetCap(CAP_CAPTION, caption)) {
                    params_->FileName = caption.Text;
                }
                state_ = 7;
                done = true;
                break;
            }
            if (rc == TWRC_FAILURE) {
                state_ = 6;
                break;
            }
            if (rc == TWRC_CANCEL) {
                stop_ = true;
                state_ = 7;
                break;
            }
            // Unexpected return codes also count as empty answers, and after 1000 of them the loop
            // gives up at state 6.
            if (++empty > kMaxEmptyStrips) {
                state_ = 6;
                break;
            }
        }
        // The transfer is ended here, before allocating, so TransferImages finds the state no
        // longer at 7 and does not end it again. Height is the furthest row any strip reaches:
        // strips at offset 0 with 100 rows and at offset 100 with 50 rows give 150. Width comes
        // from the info, or else from the first strip with non-zero columns.
        if (done && undefined) {
            // The length is what the strips cover; the width the first strip's columns.
            pending_ = TW_PENDINGXFERS{};
            Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending_);
            state_ = pending_.Count != 0 ? 6 : 5;
            uint64_t height = 0;
            uint32_t width = info.ImageWidth > 0 ? static_cast<uint32_t>(info.ImageWidth) : 0;
            for (const KeptStrip& strip : kept) {
                height =
                    std::max<uint64_t>(height, uint64_t{strip.block.YOffset} + strip.block.Rows);
                if (width == 0) {
                    width = strip.block.Columns;
                }
            }
            params_->Width = static_cast<int>(width);
            params_->Height = static_cast<int>(std::min<uint64_t>(height, INT32_MAX));
            if (height == 0 || !Allocate(params_->Width, params_->Height, bpp_)) {
                return false;
            }
            for (const KeptStrip& strip : kept) {
                CopyStrip(strip.block, strip.bytes.data());
            }
        }
        // Only memory results may be inverted for the pixel flavour afterwards.
        if (done) {
            acquired_ = true;
            flavor_applies_ = true;
        }
        return done;
    }

    // Copies a strip into the container; rows and columns outside it are skipped.
    void CopyStrip(const TW_IMAGEMEMXFER& xfer, const uint8_t* bytes) {
        // Nothing is copied when the container's format differs from what this depth needs, or
        // when the strip starts beyond the image's width.
        const TVxPixelFormat format = ContainerFormat(bpp_);
        if (image_->PixelFormat() != format || xfer.XOffset >= uint32_t(image_->Width())) {
            return;
        }
        const uint32_t width = static_cast<uint32_t>(image_->Width());
        // Columns beyond the image's width are dropped.
        const uint32_t columns = std::min(xfer.Columns, width - xfer.XOffset);
        // The row must hold the columns the strip claims.
        const uint64_t needed = (uint64_t{columns} * static_cast<uint64_t>(bpp_) + 7) / 8;
        if (needed > xfer.BytesPerRow) {
            return;
        }
        for (uint32_t r = 0; r < xfer.Rows; ++r) {
            const uint64_t y = uint64_t{xfer.YOffset} + r;
            if (y >= static_cast<uint64_t>(image_->Height())) {
                continue;
            }
            // Source rows lie BytesPerRow apart within the strip's bytes.
            const uint8_t* src = bytes + size_t{r} * xfer.BytesPerRow;
            uint8_t* dst = image_->Scanline(static_cast<int32_t>(y));
            const size_t x0 = xfer.XOffset;
            for (size_t i = 0; i < columns; ++i) {
                const size_t x = x0 + i;
                switch (bpp_) {
                    case 1: {
                        // Both sides store the leftmost pixel in the highest bit. Each bit is set
                        // or cleared, so the prefilled set bits are overwritten.
                        const bool bit = (src[i / 8] >> (7 - i % 8)) & 1;
                        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
                        dst[x / 8] =
                            static_cast<uint8_t>(bit ? dst[x / 8] | mask : dst[x / 8] & ~mask);
                        break;
                    }
                    // Native format keeps one grey byte. Otherwise the byte is repeated into all
                    // three channels.
                    case 8:
                        if (native_) {
                            dst[x] = src[i];
                        } else {
                            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[i];
                        }
                        break;
                    // Samples are read in host byte order. Native format stores them low byte
                    // first, while 24-bit output keeps only the high byte as grey.
                    case 16: {
                        uint16_t v = 0;
                        std::memcpy(&v, src + 2 * i, 2);
                        if (native_) {
                            dst[2 * x] = static_cast<uint8_t>(v);
                            dst[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                        } else {
                            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] =
                                static_cast<uint8_t>(v >> 8);
                        }
                        break;
                    }
                    // The three bytes of each pixel are written in reverse order.
                    case 24:
                        dst[3 * x] = src[3 * i + 2];
                        dst[3 * x + 1] = src[3 * i + 1];
                        dst[3 * x + 2] = src[3 * i];
                        break;
                    // Natively, the three 16-bit samples are stored unchanged as one Rgb48.
                    // Otherwise their high bytes are written in reverse order, as for 24 bits.
                    case 48: {
                        uint16_t rgb[3];
                        std::memcpy(rgb, src + 6 * i, 6);
                        if (native_) {
                            Rgb48 p{rgb[0], rgb[1], rgb[2]};
                            std::memcpy(dst + 6 * x, &p, 6);
                        } else {
                            dst[3 * x] = static_cast<uint8_t>(rgb[2] >> 8);
                            dst[3 * x + 1] = static_cast<uint8_t>(rgb[1] >> 8);
                            dst[3 * x + 2] = static_cast<uint8_t>(rgb[0] >> 8);
                        }
                        break;
                    }
                    // Any other depth stops copying, leaving the container as Allocate filled it.
                    default:
                        return;
                }
            }
        }
    }

    // ---- the operations ----

    bool Acquire(TVxBitmap& image, bool native, ProgressRec& progress, TIOParams& params,
                 const TwainFileLoader& loader, const TwainPageEvent& on_page) {
        // The target, progress, parameters and callbacks are kept in this object for the transfer
        // methods.
        tp_.Log("VXTW_Acquire");
        image_ = &image;
        native_ = native;
        progress_ = &progress;
        params_ = &params;
        loader_ = loader;
        on_page_ = on_page;
        if (tp_.MinimalNegotiation) {
            tp_.FileTransfer = true;
        }
        // File transfer wins over buffered, and native is the fallback. Capabilities() may first
        // run its own open-and-close cycle to read the source's values, before this operation
        // opens anything.
        mode_ = tp_.FileTransfer ? 2 : tp_.BufferedTransfer ? 1 : 0;
        TwainCapabilities* caps = tp_.MinimalNegotiation ? nullptr : &tp_.Capabilities();
        state_ = 1;
        if (OpenManager() && OpenSource()) {
            TwainCapabilities none;
            SetCapabilities(caps != nullptr ? *caps : none);
            tp_.Log("  VXTW_EnableSource : ShowUI=" + std::to_string(ui_.ShowUI) +
                    " ModalUI=" + std::to_string(ui_.ModalUI));
            ui_.hParent = shared_.ProxyWindow.get();
            Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui_);
            // A failed or cancelled enable is noted at stage 5, and the operation goes straight to
            // Unwind.
            if (rc_ == TWRC_FAILURE || rc_ == TWRC_CANCEL) {
                NoteFirstError(5);
            } else {
                state_ = 5;
                // The proxy window is marked disabled while the modal loop runs and enabled again
                // afterwards.
                shared_.ProxyWindow->enabled = false;
                ModalLoop();
                shared_.ProxyWindow->enabled = true;
            }
        }
        // Unwind runs on every path, closing whatever was opened.
        Unwind();
        // 1-bit memory results are inverted byte by byte when the source kept vanilla, so a set
        // bit keeps one meaning whichever flavour the source used.
        if (acquired_ && flavor_applies_ && invert_bilevel_ && image.PixelFormat() == pf1g) {
            for (int32_t y = 0; y < image.Height(); ++y) {
                uint8_t* row = image.Scanline(y);
                for (int32_t i = 0; i < image.RowLen(); ++i) {
                    row[i] = static_cast<uint8_t>(~row[i]);
                }
            }
        }
        return acquired_;
    }

    // Opens the manager and the source, reads all values, and closes again. Returns whether the
    // source could be opened.
    bool ReadCapabilities(TwainCapabilities& caps) {
        state_ = 1;
        const bool opened = OpenManager() && OpenSource();
        if (opened) {
            ReadAll(caps);
        }
        Unwind();
        return opened;
    }

    // Shows the manager's own selection dialog. The product name is copied up to the field's
    // length, so it works whether or not the field is terminated.
    bool SelectSource(std::string& name) {
        bool chosen = false;
        if (OpenManager()) {
            TW_IDENTITY id;
            chosen = Mgr(DAT_IDENTITY, MSG_USERSELECT, &id);
            if (chosen) {
                name.assign(id.ProductName, strnlen(id.ProductName, sizeof id.ProductName));
            }
        }
        Unwind();
        return chosen;
    }

    // Opens only the manager to list sources, then closes it. The list stays empty when the
    // manager cannot be opened.
    bool FillSourceList(std::vector<TW_IDENTITY>& list) {
        list.clear();
        const bool opened = OpenManager();
        if (opened) {
            Enumerate(list);
        }
        Unwind();
        return opened;
    }

private:
    TVxTWainParams& tp_;
    TwainShared& shared_;
    // Protocol state as used here: 2 loading, 3 manager open, 4 source open, 5 enabled, 6 transfer
    // ready, 7 transferring.
    int state_ = 1;
    TW_IDENTITY app_;
    TW_IDENTITY source_;
    TW_USERINTERFACE ui_;
    TW_PENDINGXFERS pending_;
    // Return code of the last entry call. It is read by callers that need answers other than plain
    // success.
    uint16_t rc_ = TWRC_SUCCESS;
    // Transfer mechanism: 0 native, 1 memory, 2 file. Acquire sets it before use.
    int mode_ = 1;
    // Ends ModalLoop. Set after transfers, on cancel, on abort and at the strip limits.
    bool stop_ = false;
    bool acquired_ = false;
    // Set when the source should be disabled as soon as the current transfers are over.
    bool disable_after_transfer_ = false;
    bool in_transfer_ = false;
    // Set when the source would not switch to chocolate pixels.
    bool invert_bilevel_ = false;
    // True only when the last finished image came through memory, which is the only case where
    // inversion applies.
    bool flavor_applies_ = false;
    // The first failure's stage, return code and condition code, as noted by NoteFirstError.
    int first_error_stage_ = 0;
    int first_error_rc_ = 0;
    int first_error_cc_ = 0;
    int bpp_ = 0;
    bool native_ = false;
    TVxBitmap* image_ = nullptr;
    ProgressRec* progress_ = nullptr;
    TIOParams* params_ = nullptr;
    TwainFileLoader loader_;
    TwainPageEvent on_page_;
};

// ---- TVxTWainParams ----

TVxTWainParams::TVxTWainParams(bool multi_image) {
    // A multi-image setup starts with the feeder, automatic feeding and duplex all switched on.
    caps_.FeederEnabled = caps_.AutoFeed = caps_.DuplexEnabled = multi_image;
}

TVxTWainParams::~TVxTWainParams() {
    // Release shared: the proxy window goes; the source manager is part of the program.
    shared_.ProxyWindow.reset();
    // Cleared so that the next OpenManager picks the entry point again, including any override set
    // since.
    shared_.Entry = nullptr;
    shared_.ManagerLoaded = false;
}

// Lists sources on first use only. Later calls return the cached list until RefreshSourceList
// runs.
const std::vector<TW_IDENTITY>& TVxTWainParams::SourceList() {
    if (!source_list_filled_) {
        RefreshSourceList();
    }
    return source_list_;
}

// A short-lived acquisition opens the manager, lists the sources and closes it. The list is marked
// filled even when the manager could not be opened.
void TVxTWainParams::RefreshSourceList() {
    TwainAcquisition acquisition(*this);
    acquisition.FillSourceList(source_list_);
    source_list_filled_ = true;
}

// A new selection re-reads that source's capabilities at once.
void TVxTWainParams::SetSelectedSource(int index) {
    selected_source_ = index;
    capabilities_read_ = false;
    ReadCapabilities();
}

// Matches case-insensitively on the start of the product name and selects the first match. For
// example, "flat" selects "Flatbed Unit 2". An empty name matches the first source listed.
bool TVxTWainParams::SelectSourceByName(const std::string& name) {
    auto lower = [](std::string s) {
        for (char& c : s) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return s;
    };
    const std::string wanted = lower(name);
    const std::vector<TW_IDENTITY>& list = SourceList();
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string product = lower(list[i].ProductName);
        if (product.compare(0, wanted.size(), wanted) == 0) {
            SetSelectedSource(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

// Reads the capabilities from the source only on first use, and after SetSelectedSource.
TwainCapabilities& TVxTWainParams::Capabilities() {
    if (!capabilities_read_) {
        ReadCapabilities();
    }
    return caps_;
}

bool TVxTWainParams::ReadCapabilities() {
    // Marked read before trying, so a failed read is not repeated by Capabilities(). caps_ then
    // keeps its previous values.
    capabilities_read_ = true;
    TwainAcquisition acquisition(*this);
    return acquisition.ReadCapabilities(caps_);
}

// Nothing is logged without a log file name. Each message opens the file for appending with
// close-on-exec, writes one line stamped with the local date and time in locale form, and closes
// it again.
void TVxTWainParams::Log(const std::string& message) const {
    if (LogFile.empty()) {
        return;
    }
    std::FILE* file = std::fopen(LogFile.c_str(), "ae");
    if (file == nullptr) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%x %X", &local);
    std::fprintf(file, "%s : %s\n", stamp, message.c_str());
    std::fflush(file);
    std::fclose(file);
}

// Each acquisition uses a fresh protocol object. Only the shared record carries over between
// calls.
bool TwainAcquire(TVxBitmap& image, TVxTWainParams& tp, bool native_pixel_format,
                  ProgressRec& progress, TIOParams& params, const TwainFileLoader& loader,
                  const TwainPageEvent& on_page) {
    TwainAcquisition acquisition(tp);
    return acquisition.Acquire(image, native_pixel_format, progress, params, loader, on_page);
}

// Opens the manager just long enough for the user to choose a source, then closes it again.
bool TwainSelectSource(TVxTWainParams& tp, std::string& product_name) {
    TwainAcquisition acquisition(tp);
    return acquisition.SelectSource(product_name);
}

bool PackedBitmapToContainer(const std::vector<uint8_t>& bitmap, TVxBitmap& image,
                             TIOParams& params) {
    // Through the BMP reader, so that its checks of sizes and colour tables apply.
    TMemoryStream stream(std::span<const uint8_t>(bitmap.data(), bitmap.size()));
    // The BMP reader gets the whole buffer size as its limit. A read that fails, is aborted or
    // yields an empty image fails the conversion.
    bool aborted = false;
    ProgressRec progress(aborted);
    std::unique_ptr<TVxMask> mask;
    const ReadStatus status = ReadBmpStream(stream, image, static_cast<int64_t>(bitmap.size()),
                                            params, progress, false, true, mask, true);
    if (!status.ok() || aborted || image.IsEmpty()) {
        return false;
    }
    // Any format other than 1-bit grey is converted, so the result is always 1-bit or 24-bit RGB.
    if (image.PixelFormat() != pf1g && image.PixelFormat() != pf24RGB) {
        image.ConvertTo(pf24RGB);
    }
    return true;
}

}  // namespace vx
