// The source manager over SANE: each SANE device is a source, capabilities are SANE options,
// and the three transfers (memory, native, file) are served from sane_read.
#include <sane/sane.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/twain_dsm.h"

namespace vx::twain {
namespace {

// The dialogs installed by SetScanDialogs. While this is null, MSG_USERSELECT takes the first
// device without asking, and MSG_ENABLEDS queues MSG_XFERREADY at once even when the application
// asks for a user interface.
ScanDialogs* g_dialogs = nullptr;

// A hand scanner may deliver any number of rows; an image larger than this is refused.
constexpr size_t kMaxImageBytes = size_t{1} << 30;
// SANE geometry options in millimetres are reported and set in inches, the only unit ICAP_UNITS
// offers: a br-x maximum of 215.9 mm becomes 8.5 inches.
constexpr double kMmPerInch = 25.4;

// Lower-cases byte by byte; each char goes through unsigned char because std::tolower is undefined
// for negative values other than EOF.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A case-insensitive search in which only `text` is lowered, so `part` must be written in lower
// case: Contains("ADF Duplex", "duplex") is true, Contains("duplex", "Duplex") is false.
bool Contains(const std::string& text, const char* part) {
    return Lower(text).find(part) != std::string::npos;
}

// Fills a 34-byte identity name. The field is zeroed first and receives at most 33 characters, so
// the last byte always stays 0 and longer names are cut.
void CopyName(char (&target)[34], const std::string& text) {
    std::memset(target, 0, sizeof target);
    std::strncpy(target, text.c_str(), sizeof target - 1);
}

// Classifies a SANE mode string by the words it contains, tested in this order: "Color" gives RGB,
// "Gray" grey, "Lineart" or "Halftone" black and white, and a name matching none gives -1. A name
// holding both a colour word and a line-art word counts as RGB.
int ModePixelType(const std::string& mode) {
    if (Contains(mode, "color") || Contains(mode, "colour") || Contains(mode, "rgb")) {
        return TWPT_RGB;
    }
    if (Contains(mode, "gray") || Contains(mode, "grey")) {
        return TWPT_GRAY;
    }
    if (Contains(mode, "line") || Contains(mode, "binary") || Contains(mode, "halftone") ||
        Contains(mode, "black")) {
        return TWPT_BW;
    }
    return -1;
}

// Whether a "source" entry names a sheet feeder: "ADF Front", "ADF Duplex" and "Automatic Document
// Feeder" do, "Flatbed" does not.
bool IsFeeder(const std::string& source) {
    return Contains(source, "feeder") || Contains(source, "adf") || Contains(source, "duplex") ||
           Contains(source, "automatic");
}

// The image of one transfer, in the rows the protocol delivers: 1-bit rows in the pixel flavour
// asked for, 8 and 16-bit grey, 24 and 48-bit red-green-blue; 16-bit samples in host order.
struct ScannedImage {
    // Pixels per row, taken from the first frame.
    int width = 0;
    // Rows actually read: the frame's line count, or for an unknown count the whole rows received.
    int height = 0;
    // 1, 8 or 16 for grey, 24 or 48 for colour, from BitsPerPixel.
    int bits_per_pixel = 0;
    // Unpadded: (width x bits + 7) / 8, so 10 pixels of 1 bit take 2 bytes and 10 pixels of 48
    // bits take 60.
    int bytes_per_row = 0;
    // height x bytes_per_row bytes, top row first.
    std::vector<uint8_t> data;
};

// One opened SANE device. It answers capabilities from the device's options, runs one scan at a
// time and keeps that scan whole in `image` until the transfer ends. `state` follows the
// protocol's numbered states as SourceCall moves it: 4 open, 5 enabled, 6 a transfer ready, 7
// transferring.
class SaneSource {
public:
    // Opened by ManagerCall and closed by the destructor, once per object.
    SANE_Handle handle = nullptr;
    TW_IDENTITY identity;
    std::string device;
    int state = 4;
    // Set by MSG_ENABLEDS when a dialog must be shown; the dialog runs inside the next DAT_EVENT,
    // which clears the flag.
    bool dialog_pending = false;
    // Messages handed out one per DAT_EVENT, oldest first.
    std::deque<uint16_t> messages;
    // The transfer mechanism the application chose; a transfer call of another kind fails with a
    // sequence error.
    int xfer_mech = TWSX_NATIVE;
    // Chocolate means 0 is black in 1-bit data. ConvertRow inverts SANE's rows for it, and
    // PackedBitmap flips its two-entry table for vanilla.
    int pixel_flavor = TWPF_CHOCOLATE;
    // Like `indicators` and `auto_feed`, only stored by SetCap and reported by GetCap; nothing
    // else here reads them.
    bool undefined_size = false;
    bool indicators = true;
    bool auto_feed = false;
    // Set by DAT_SETUPFILEXFER with MSG_SET; FileTransfer writes to its FileName.
    TW_SETUPFILEXFER file_setup;
    // The last failure's condition code; DAT_STATUS reports it and resets it to success.
    uint16_t condition = TWCC_SUCCESS;

    // The scan of the current transfer.
    bool started = false;
    // Read before sane_start by Start and reported by ImageInfo; 0 when the resolution option
    // cannot be read.
    double x_dpi = 0, y_dpi = 0;
    // Whether the scan came from a feeder entry. A feeder scan stays started after ReadImage so
    // that EndTransfer can start the next sheet.
    bool scanning_feeder = false;
    // The parameters sane_get_parameters gave after the last sane_start; lines is -1 when the
    // length is unknown.
    SANE_Parameters params{};
    // True once ReadImage holds the whole scan; EndTransfer and Cancel clear it together with
    // `image`.
    bool have_image = false;
    ScannedImage image;
    // The first row MemoryTransfer has not yet handed out.
    uint32_t next_row = 0;

    // A running scan is cancelled before its handle is closed.
    ~SaneSource() {
        if (started) {
            sane_cancel(handle);
        }
        sane_close(handle);
    }

    // ---- options ----

    int FindOption(const char* name) const {
        // Looks an option up by name among the active options that hold a value; option 0 holds
        // the option count, so the search starts at 1. Callers look their option up again on each
        // use rather than keeping an index, so an option that another setting made inactive is not
        // found. -1 means absent or inactive.
        SANE_Int count = 0;
        if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) !=
            SANE_STATUS_GOOD) {
            return -1;
        }
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
            if (d != nullptr && d->name != nullptr && std::strcmp(d->name, name) == 0 &&
                SANE_OPTION_IS_ACTIVE(d->cap) && d->type != SANE_TYPE_GROUP &&
                d->type != SANE_TYPE_BUTTON) {
                return i;
            }
        }
        return -1;
    }
    const SANE_Option_Descriptor* Descriptor(int index) const {
        return sane_get_option_descriptor(handle, index);
    }
    // Reads a numeric option into `value`. The buffer is the option's size plus one spare word,
    // and only the first element is kept, so a per-channel vector option reports its first
    // channel. A fixed-point value is converted to double, and a bool gives 0 or 1.
    bool GetNumber(int index, double& value) const {
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (d == nullptr || d->size < static_cast<SANE_Int>(sizeof(SANE_Word)) ||
            (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED && d->type != SANE_TYPE_BOOL)) {
            return false;
        }
        std::vector<SANE_Word> words(static_cast<size_t>(d->size) / sizeof(SANE_Word) + 1);
        if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, words.data(), nullptr) !=
            SANE_STATUS_GOOD) {
            return false;
        }
        value = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : words[0];
        return true;
    }
    // Writes a numeric option: a fixed-point option takes SANE_FIX(value), an integer or bool
    // option the rounded value (299.6 becomes 300). String and other types, and options that
    // cannot be set, return false without calling the backend.
    bool SetNumber(int index, double value) {
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (d == nullptr || !SANE_OPTION_IS_SETTABLE(d->cap)) {
            return false;
        }
        SANE_Word word = 0;
        if (d->type == SANE_TYPE_FIXED) {
            word = SANE_FIX(value);
        } else if (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_BOOL) {
            word = static_cast<SANE_Word>(std::lround(value));
        } else {
            return false;
        }
        if (d->size > static_cast<SANE_Int>(sizeof(SANE_Word))) {
            // A vector option (per-channel values): set every element.
            std::vector<SANE_Word> words(static_cast<size_t>(d->size) / sizeof(SANE_Word), word);
            return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, words.data(),
                                       nullptr) == SANE_STATUS_GOOD;
        }
        return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, &word, nullptr) ==
               SANE_STATUS_GOOD;
    }
    // The buffer is one byte longer than the option's size and zero-filled, so the text ends even
    // when the backend fills every byte; any failure gives an empty string.
    std::string GetString(int index) const {
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (d == nullptr || d->type != SANE_TYPE_STRING || d->size <= 0) {
            return {};
        }
        std::vector<char> text(static_cast<size_t>(d->size) + 1, '\0');
        if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, text.data(), nullptr) !=
            SANE_STATUS_GOOD) {
            return {};
        }
        return std::string(text.data());
    }
    // The value must fit with its terminating zero: an option of size 10 takes at most 9
    // characters. The rest of the buffer is zero-padded because the backend reads the option's
    // full size.
    bool SetString(int index, const std::string& value) {
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (d == nullptr || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap) ||
            value.size() >= static_cast<size_t>(d->size)) {
            return false;
        }
        std::vector<char> text(static_cast<size_t>(d->size), '\0');
        std::memcpy(text.data(), value.data(), value.size());
        return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, text.data(), nullptr) ==
               SANE_STATUS_GOOD;
    }
    // The entries of a string-list constraint, up to the null pointer that ends the list; empty
    // when the option has another kind of constraint.
    std::vector<std::string> StringList(int index) const {
        std::vector<std::string> list;
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (d != nullptr && d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
            for (const SANE_String_Const* s = d->constraint.string_list; *s != nullptr; ++s) {
                list.emplace_back(*s);
            }
        }
        return list;
    }
    // A word-list constraint holds its count in word 0 and the values after it: {3, 75, 150, 300}
    // gives 75, 150 and 300, unfixed for fixed-point options.
    std::vector<double> WordList(int index) const {
        std::vector<double> list;
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (d != nullptr && d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            const SANE_Int count = d->constraint.word_list[0];
            for (SANE_Int i = 1; i <= count; ++i) {
                const SANE_Word w = d->constraint.word_list[i];
                list.push_back(d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : w);
            }
        }
        return list;
    }
    // Reads a range constraint. A step of 0 or less, which SANE uses for any value in the range,
    // becomes the smallest useful step: 0.01 for fixed-point and 1 for integer options, so no
    // caller ever sees a zero step.
    bool Range(int index, double& min, double& max, double& step) const {
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (d == nullptr || d->constraint_type != SANE_CONSTRAINT_RANGE) {
            return false;
        }
        const bool fixed = d->type == SANE_TYPE_FIXED;
        auto value = [&](SANE_Word w) { return fixed ? SANE_UNFIX(w) : static_cast<double>(w); };
        min = value(d->constraint.range->min);
        max = value(d->constraint.range->max);
        step = value(d->constraint.range->quant);
        if (step <= 0) {
            step = fixed ? 0.01 : 1;
        }
        return true;
    }

    // A device with separate x-resolution and y-resolution options serves each axis from its own.
    // Otherwise both capabilities share "resolution", so setting one also changes the other.
    int ResolutionOption(uint16_t cap) const {
        const int own = FindOption(cap == ICAP_XRESOLUTION ? "x-resolution" : "y-resolution");
        return own >= 0 ? own : FindOption("resolution");
    }
    // The pixel type the current options give. No mode option or an unrecognised mode counts as
    // grey, and a grey mode at depth 1 counts as black and white: "Gray" with depth 1 gives
    // TWPT_BW.
    int CurrentPixelType() const {
        const int mode = FindOption("mode");
        int type = mode >= 0 ? ModePixelType(GetString(mode)) : TWPT_GRAY;
        double depth = 8;
        const int depth_index = FindOption("depth");
        if (type == TWPT_GRAY && depth_index >= 0 && GetNumber(depth_index, depth) && depth == 1) {
            type = TWPT_BW;
        }
        return type < 0 ? TWPT_GRAY : type;
    }
    // The source option's entries, the feeder's (duplex or not) or the flatbed's.
    std::string SourceEntry(bool feeder, bool duplex) const {
        // The first entry whose feeder and duplex flags both match. For {"Flatbed", "ADF Front",
        // "ADF Duplex"}, (true, false) gives "ADF Front", (true, true) gives "ADF Duplex" and
        // (false, false) gives "Flatbed". The result is empty when none matches.
        for (const std::string& entry : StringList(FindOption("source"))) {
            if (IsFeeder(entry) == feeder && Contains(entry, "duplex") == duplex) {
                return entry;
            }
        }
        return {};
    }

    // ---- capabilities ----

    // A numeric option as a container: range, enumeration or one value, mapped through
    // `to_twain` (SANE value to protocol value).
    template <typename Map>
    bool NumberContainer(int index, TW_CAPABILITY& cap, uint16_t item_type, Map to_twain) const {
        // Builds the container from the option's constraint: a range wins over a word list, and an
        // unconstrained option gives its one current value. A failed read leaves `cap` untouched
        // and returns false.
        double current = 0;
        if (index < 0 || !GetNumber(index, current)) {
            return false;
        }
        cap.ItemType = item_type;
        double min = 0, max = 0, step = 0;
        const std::vector<double> words = WordList(index);
        if (Range(index, min, max, step)) {
            cap.ConType = TWON_RANGE;
            cap.MinValue = to_twain(min);
            cap.MaxValue = to_twain(max);
            // The step goes through the same mapping as the bounds, so a scaling map gives a
            // scaled step, and fabs keeps it positive for a decreasing map. A range of 50..1200
            // with step 0 reports step 1 here.
            cap.StepSize = std::fabs(to_twain(min + step) - to_twain(min));
            cap.CurrentValue = to_twain(current);
        } else if (!words.empty()) {
            cap.ConType = TWON_ENUMERATION;
            // Stays 0 when the current value is not exactly one of the listed words.
            cap.CurrentIndex = 0;
            for (size_t i = 0; i < words.size(); ++i) {
                cap.Items.push_back(to_twain(words[i]));
                if (words[i] == current) {
                    cap.CurrentIndex = static_cast<uint32_t>(i);
                }
            }
        } else {
            cap.ConType = TWON_ONEVALUE;
            cap.Items = {to_twain(current)};
        }
        return true;
    }
    static void OneValue(TW_CAPABILITY& cap, uint16_t item_type, double value) {
        cap.ConType = TWON_ONEVALUE;
        cap.ItemType = item_type;
        cap.Items = {value};
    }
    // A protocol value in [-1000, 1000] (brightness, contrast) or [0, 255] (threshold) and the
    // option's own range.
    bool ScaledContainer(const char* option, TW_CAPABILITY& cap, double tw_min,
                         double tw_max) const {
        // Maps the option's range linearly onto the protocol range: an option of 0..100 at 75
        // reports -1000 + 0.75 x 2000 = 500. An option with no range, or with max not above min,
        // is refused, which also keeps the division from being by zero.
        const int index = FindOption(option);
        double current = 0, min = 0, max = 0, step = 0;
        if (index < 0 || !GetNumber(index, current) || !Range(index, min, max, step) ||
            max <= min) {
            return false;
        }
        cap.ConType = TWON_RANGE;
        cap.ItemType = TWTY_FIX32;
        cap.MinValue = tw_min;
        cap.MaxValue = tw_max;
        cap.StepSize = 1;
        cap.CurrentValue = tw_min + (current - min) / (max - min) * (tw_max - tw_min);
        return true;
    }
    // The inverse of ScaledContainer: 500 on -1000..1000 becomes 0 + 1500 / 2000 x 100 = 75 on a
    // 0..100 option. A value outside the protocol range is refused before anything is set.
    bool SetScaled(const char* option, double value, double tw_min, double tw_max) {
        const int index = FindOption(option);
        double min = 0, max = 0, step = 0;
        if (index < 0 || !Range(index, min, max, step) || value < tw_min || value > tw_max) {
            return false;
        }
        return SetNumber(index, min + (value - tw_min) / (tw_max - tw_min) * (max - min));
    }

    // Answers MSG_GET, MSG_GETCURRENT and MSG_GETDEFAULT alike with the current setting. The
    // container is reset first, so only the fields of the chosen container type carry values. Any
    // capability left unanswered returns a cleared container with TWCC_CAPUNSUPPORTED.
    uint16_t GetCap(TW_CAPABILITY& cap) {
        const uint16_t id = cap.Cap;
        cap = TW_CAPABILITY{};
        cap.Cap = id;
        bool ok = false;
        switch (id) {
            case ICAP_UNITS:
                OneValue(cap, TWTY_UINT16, TWUN_INCHES);
                ok = true;
                break;
            case ICAP_PIXELFLAVOR:
                OneValue(cap, TWTY_UINT16, pixel_flavor);
                ok = true;
                break;
            // Only the value 0 is reported here, and only 0 is accepted by SetCap.
            case ICAP_PLANARCHUNKY:
                OneValue(cap, TWTY_UINT16, 0);
                ok = true;
                break;
            case ICAP_UNDEFINEDIMAGESIZE:
                OneValue(cap, TWTY_BOOL, undefined_size ? 1 : 0);
                ok = true;
                break;
            case CAP_INDICATORS:
                OneValue(cap, TWTY_BOOL, indicators ? 1 : 0);
                ok = true;
                break;
            case ICAP_XFERMECH:
                // The items are listed native, file, memory, and CurrentIndex follows that order:
                // memory gives index 2.
                cap.ConType = TWON_ENUMERATION;
                cap.ItemType = TWTY_UINT16;
                cap.Items = {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY};
                cap.CurrentIndex = xfer_mech == TWSX_NATIVE ? 0 : xfer_mech == TWSX_FILE ? 1 : 2;
                ok = true;
                break;
            case ICAP_XRESOLUTION:
            case ICAP_YRESOLUTION:
                ok = NumberContainer(ResolutionOption(id), cap, TWTY_FIX32,
                                     [](double v) { return v; });
                break;
            case ICAP_BITDEPTH: {
                // Without a depth option the depth follows the pixel type: 1 for black and white,
                // 8 otherwise.
                const int depth = FindOption("depth");
                if (depth >= 0) {
                    ok = NumberContainer(depth, cap, TWTY_UINT16, [](double v) { return v; });
                } else {
                    OneValue(cap, TWTY_UINT16, CurrentPixelType() == TWPT_BW ? 1 : 8);
                    ok = true;
                }
                break;
            }
            case ICAP_PIXELTYPE: {
                // The types the mode list offers, each listed once. Black and white is added when
                // the device has a grey mode and a depth list containing 1, matching the one-bit
                // grey that SetPixelType falls back to. Modes {"Color", "Gray"} with depths {1, 8,
                // 16} give RGB, grey and black and white, sorted by their protocol values. A
                // device with no recognised mode lists just its current type.
                std::vector<double> types;
                const int mode = FindOption("mode");
                for (const std::string& m : StringList(mode)) {
                    const int t = ModePixelType(m);
                    if (t >= 0 && std::find(types.begin(), types.end(), t) == types.end()) {
                        types.push_back(t);
                    }
                }
                const std::vector<double> depths = WordList(FindOption("depth"));
                if (std::find(types.begin(), types.end(), TWPT_BW) == types.end() &&
                    std::find(types.begin(), types.end(), TWPT_GRAY) != types.end() &&
                    std::find(depths.begin(), depths.end(), 1.0) != depths.end()) {
                    types.push_back(TWPT_BW);
                }
                std::sort(types.begin(), types.end());
                if (types.empty()) {
                    types.push_back(CurrentPixelType());
                }
                cap.ConType = TWON_ENUMERATION;
                cap.ItemType = TWTY_UINT16;
                cap.Items = types;
                // CurrentIndex is 0 when the current type is not in the list.
                const auto at = std::find(types.begin(), types.end(), CurrentPixelType());
                cap.CurrentIndex =
                    at == types.end() ? 0 : static_cast<uint32_t>(at - types.begin());
                ok = true;
                break;
            }
            case ICAP_BRIGHTNESS:
                ok = ScaledContainer("brightness", cap, -1000, 1000);
                break;
            case ICAP_CONTRAST:
                ok = ScaledContainer("contrast", cap, -1000, 1000);
                break;
            case ICAP_THRESHOLD:
                ok = ScaledContainer("threshold", cap, 0, 255);
                break;
            case CAP_FEEDERENABLED:
            case CAP_DUPLEXENABLED:
            case CAP_DUPLEX: {
                // Without a source option none of these three capabilities is supported.
                const int source = FindOption("source");
                if (source < 0) {
                    break;
                }
                const std::string current = GetString(source);
                // CAP_DUPLEX says, as 1 or 0, whether the device has a duplex feeder entry at all,
                // whatever is selected. The two enabled flags report the current source and are
                // supported only when a matching entry exists.
                if (id == CAP_DUPLEX) {
                    OneValue(cap, TWTY_UINT16, SourceEntry(true, true).empty() ? 0 : 1);
                    ok = true;
                } else if (id == CAP_FEEDERENABLED && !SourceEntry(true, false).empty()) {
                    OneValue(cap, TWTY_BOOL, IsFeeder(current) ? 1 : 0);
                    ok = true;
                } else if (id == CAP_DUPLEXENABLED && !SourceEntry(true, true).empty()) {
                    OneValue(cap, TWTY_BOOL, Contains(current, "duplex") ? 1 : 0);
                    ok = true;
                }
                break;
            }
            case CAP_AUTOFEED:
                // Reported only for devices with a non-duplex feeder entry; SetCap stores it
                // regardless.
                if (!SourceEntry(true, false).empty()) {
                    OneValue(cap, TWTY_BOOL, auto_feed ? 1 : 0);
                    ok = true;
                }
                break;
            case ICAP_PHYSICALWIDTH:
            case ICAP_PHYSICALHEIGHT: {
                // The largest bottom-right coordinate in millimetres, given in inches; a device
                // whose geometry uses another unit does not support the capability.
                const int index = FindOption(id == ICAP_PHYSICALWIDTH ? "br-x" : "br-y");
                double min = 0, max = 0, step = 0;
                if (index >= 0 && Descriptor(index)->unit == SANE_UNIT_MM &&
                    Range(index, min, max, step)) {
                    OneValue(cap, TWTY_FIX32, max / kMmPerInch);
                    ok = true;
                }
                break;
            }
            default:
                break;
        }
        if (!ok) {
            cap = TW_CAPABILITY{};
            cap.Cap = id;
            condition = TWCC_CAPUNSUPPORTED;
            return TWRC_FAILURE;
        }
        return TWRC_SUCCESS;
    }

    // The value an application sets: the one item, the item at CurrentIndex, or a range's
    // CurrentValue. An empty one-value container, an out-of-range index and other container types
    // give false.
    static bool ValueOf(const TW_CAPABILITY& cap, double& value) {
        switch (cap.ConType) {
            case TWON_ONEVALUE:
                if (cap.Items.empty()) {
                    return false;
                }
                value = cap.Items[0];
                return true;
            case TWON_ENUMERATION:
                if (cap.CurrentIndex >= cap.Items.size()) {
                    return false;
                }
                value = cap.Items[cap.CurrentIndex];
                return true;
            case TWON_RANGE:
                value = cap.CurrentValue;
                return true;
            default:
                return false;
        }
    }

    // Picks the first mode the device lists for the type. With no line-art mode, black and white
    // is set as the first grey mode at depth 1, and this fails when the device has no depth
    // option.
    bool SetPixelType(int type) {
        const int mode = FindOption("mode");
        const int depth = FindOption("depth");
        std::string wanted;
        for (const std::string& m : StringList(mode)) {
            if (ModePixelType(m) == type && wanted.empty()) {
                wanted = m;
            }
        }
        if (type == TWPT_BW && wanted.empty()) {
            // Line art as one-bit grey.
            for (const std::string& m : StringList(mode)) {
                if (ModePixelType(m) == TWPT_GRAY && wanted.empty()) {
                    wanted = m;
                }
            }
            return !wanted.empty() && SetString(mode, wanted) && depth >= 0 &&
                   SetNumber(FindOption("depth"), 1);
        }
        if (wanted.empty() || (mode >= 0 && !SetString(mode, wanted))) {
            return false;
        }
        double current = 0;
        const int depth_now = FindOption("depth");
        // On leaving one-bit grey for grey or colour, depth 1 would keep the image line art, so it
        // goes back to 8; a failure of that write is not reported.
        if (type != TWPT_BW && depth_now >= 0 && GetNumber(depth_now, current) && current == 1) {
            SetNumber(depth_now, 8);
        }
        return true;
    }

    // Takes the value from any supported container, so a one-value 300 and an enumeration whose
    // current item is 300 set the same thing. `known` separates a refused value (TWCC_BADVALUE)
    // from a capability not handled here (TWCC_CAPUNSUPPORTED). SourceCall allows this only in
    // state 4.
    uint16_t SetCap(const TW_CAPABILITY& cap) {
        double value = 0;
        if (!ValueOf(cap, value)) {
            condition = TWCC_BADVALUE;
            return TWRC_FAILURE;
        }
        bool ok = false;
        bool known = true;
        switch (cap.Cap) {
            case ICAP_UNITS:
                // Inches is the only unit; any other value is refused.
                ok = value == TWUN_INCHES;
                break;
            case ICAP_PIXELFLAVOR:
                ok = value == TWPF_CHOCOLATE || value == TWPF_VANILLA;
                if (ok) {
                    pixel_flavor = static_cast<int>(value);
                }
                break;
            case ICAP_PLANARCHUNKY:
                ok = value == 0;
                break;
            case ICAP_UNDEFINEDIMAGESIZE:
                // Any nonzero value counts as true, here and for the other booleans below.
                undefined_size = value != 0;
                ok = true;
                break;
            case CAP_INDICATORS:
                indicators = value != 0;
                ok = true;
                break;
            case ICAP_XFERMECH:
                // The value becomes `xfer_mech`, which later decides the only transfer call
                // SourceCall accepts.
                ok = value == TWSX_NATIVE || value == TWSX_FILE || value == TWSX_MEMORY;
                if (ok) {
                    xfer_mech = static_cast<int>(value);
                }
                break;
            case ICAP_XRESOLUTION:
            case ICAP_YRESOLUTION:
                // Both axes map to "resolution" on devices without separate options, so setting X
                // to 300 also sets Y to 300.
                ok = SetNumber(ResolutionOption(cap.Cap), value);
                break;
            case ICAP_BITDEPTH:
                ok = SetNumber(FindOption("depth"), value);
                break;
            case ICAP_PIXELTYPE:
                // A pixel type arrives as a double; SetPixelType receives it cut to an integer.
                ok = SetPixelType(static_cast<int>(value));
                break;
            case ICAP_BRIGHTNESS:
                ok = SetScaled("brightness", value, -1000, 1000);
                break;
            case ICAP_CONTRAST:
                ok = SetScaled("contrast", value, -1000, 1000);
                break;
            case ICAP_THRESHOLD:
                ok = SetScaled("threshold", value, 0, 255);
                break;
            case CAP_FEEDERENABLED:
            case CAP_DUPLEXENABLED: {
                // A request for the state already in effect succeeds without writing anything.
                // Otherwise enabling picks the feeder entry with the requested duplex flag,
                // disabling duplex picks the plain feeder entry and disabling the feeder picks the
                // flatbed entry. From "ADF Duplex", CAP_DUPLEXENABLED 0 selects "ADF Front"; from
                // "Flatbed", CAP_FEEDERENABLED 1 selects "ADF Front". A missing entry gives
                // TWCC_BADVALUE.
                const int source = FindOption("source");
                const bool duplex = cap.Cap == CAP_DUPLEXENABLED;
                const std::string current = source >= 0 ? GetString(source) : std::string();
                const bool now = duplex ? Contains(current, "duplex") : IsFeeder(current);
                if (source < 0) {
                    known = false;
                } else if (now == (value != 0)) {
                    ok = true;
                } else {
                    const std::string entry =
                        value != 0 ? SourceEntry(true, duplex) : SourceEntry(duplex, false);
                    ok = !entry.empty() && SetString(source, entry);
                }
                break;
            }
            case CAP_AUTOFEED:
                // Accepted on any device, including one without a feeder.
                auto_feed = value != 0;
                ok = true;
                break;
            default:
                known = false;
                break;
        }
        if (!ok) {
            condition = known ? TWCC_BADVALUE : TWCC_CAPUNSUPPORTED;
            return TWRC_FAILURE;
        }
        return TWRC_SUCCESS;
    }

    // ---- image layout ----

    uint16_t Layout(uint16_t msg, TW_IMAGELAYOUT& layout) {
        // The frame is the four geometry options tl-x, tl-y, br-x and br-y, in inches. All four
        // must exist and be in millimetres before any is touched. MSG_SET then writes them in that
        // order, 8.5 inches becoming 215.9 mm, and a failed write leaves the earlier ones written.
        // Any other message reads them, a failed read giving 0.
        const char* names[4] = {"tl-x", "tl-y", "br-x", "br-y"};
        TW_FIX32* fields[4] = {&layout.Frame.Left, &layout.Frame.Top, &layout.Frame.Right,
                               &layout.Frame.Bottom};
        int index[4];
        for (int i = 0; i < 4; ++i) {
            index[i] = FindOption(names[i]);
            if (index[i] < 0 || Descriptor(index[i])->unit != SANE_UNIT_MM) {
                condition = TWCC_BADPROTOCOL;
                return TWRC_FAILURE;
            }
        }
        for (int i = 0; i < 4; ++i) {
            if (msg == MSG_SET) {
                if (!SetNumber(index[i], FromFix32(*fields[i]) * kMmPerInch)) {
                    condition = TWCC_BADVALUE;
                    return TWRC_FAILURE;
                }
            } else {
                double mm = 0;
                GetNumber(index[i], mm);
                *fields[i] = ToFix32(mm / kMmPerInch);
            }
        }
        // The document, page and frame numbers are always reported as 1.
        layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 1;
        return TWRC_SUCCESS;
    }

    // ---- the scan ----

    static uint16_t ConditionOf(SANE_Status status) {
        // Maps a SANE failure to a condition code. An empty feeder reports the same code as a jam,
        // and unlisted failures become TWCC_OPERATIONERROR.
        switch (status) {
            case SANE_STATUS_NO_MEM:
                return TWCC_LOWMEMORY;
            case SANE_STATUS_JAMMED:
            case SANE_STATUS_NO_DOCS:
                return TWCC_PAPERJAM;
            case SANE_STATUS_ACCESS_DENIED:
                return TWCC_DENIED;
            default:
                return TWCC_OPERATIONERROR;
        }
    }

    // Starts the scan once; while it runs, further calls return true at once. A failed sane_start
    // is cancelled and leaves `started` false with the condition set. The parameters are read
    // after the start, when SANE reports the actual frame rather than an estimate.
    bool Start() {
        if (started) {
            return true;
        }
        // Backends may refuse option reads while scanning.
        const int source = FindOption("source");
        scanning_feeder = source >= 0 && IsFeeder(GetString(source));
        x_dpi = y_dpi = 0;
        GetNumber(ResolutionOption(ICAP_XRESOLUTION), x_dpi);
        GetNumber(ResolutionOption(ICAP_YRESOLUTION), y_dpi);
        const SANE_Status status = sane_start(handle);
        if (status != SANE_STATUS_GOOD) {
            condition = ConditionOf(status);
            sane_cancel(handle);
            return false;
        }
        started = true;
        // A new scan has no image yet, and memory transfers begin again at the top row.
        have_image = false;
        next_row = 0;
        if (sane_get_parameters(handle, &params) != SANE_STATUS_GOOD) {
            condition = TWCC_OPERATIONERROR;
            return false;
        }
        return true;
    }

    // A frame of a three-pass scan, which brings one colour channel per sane_start.
    static bool ThreePassFrame(SANE_Frame frame) {
        return frame == SANE_FRAME_RED || frame == SANE_FRAME_GREEN || frame == SANE_FRAME_BLUE;
    }

    // What the frames of this scan make: bits per pixel of the delivered rows.
    static int BitsPerPixel(const SANE_Parameters& p) {
        // The depth of the delivered rows. Grey keeps its sample depth (1, 8 or 16). Colour,
        // one-pass or three-pass, is three samples of 16 bits (48) or of 8 bits (24), so one-bit
        // colour is widened to 24.
        if (p.format == SANE_FRAME_GRAY) {
            return p.depth;
        }
        return p.depth == 16 ? 48 : 24;
    }

    bool ImageInfo(TW_IMAGEINFO& info) {
        // Starts the scan when no image has been read, so the size can be reported before any
        // transfer. Before ReadImage the length is the frame's line count, which is -1 when
        // unknown; afterwards it is the rows actually read.
        if (!have_image && !Start()) {
            return false;
        }
        if (p_supported() == false) {
            condition = TWCC_BADVALUE;
            return false;
        }
        info = TW_IMAGEINFO{};
        info.XResolution = ToFix32(x_dpi);
        info.YResolution = ToFix32(y_dpi);
        info.ImageWidth = have_image ? image.width : params.pixels_per_line;
        info.ImageLength = have_image ? image.height : params.lines;
        const int bpp = BitsPerPixel(params);
        const bool grey = params.format == SANE_FRAME_GRAY;
        info.SamplesPerPixel = static_cast<int16_t>(grey ? 1 : 3);
        // Colour splits the pixel bits evenly: 48 gives 16 bits per sample.
        const int16_t per_sample = static_cast<int16_t>(grey ? bpp : bpp / 3);
        for (int i = 0; i < info.SamplesPerPixel; ++i) {
            info.BitsPerSample[i] = per_sample;
        }
        info.BitsPerPixel = static_cast<int16_t>(bpp);
        info.PixelType = static_cast<int16_t>(grey ? (bpp == 1 ? TWPT_BW : TWPT_GRAY) : TWPT_RGB);
        return true;
    }
    bool p_supported() const {
        // The frames ReadImage can convert: depth 1, 8 or 16; grey, RGB or three-pass colour; and
        // a nonzero width and row length.
        const bool depth_ok = params.depth == 1 || params.depth == 8 || params.depth == 16;
        const bool format_ok = params.format == SANE_FRAME_GRAY ||
                               params.format == SANE_FRAME_RGB || ThreePassFrame(params.format);
        return depth_ok && format_ok && params.pixels_per_line > 0 && params.bytes_per_line > 0;
    }

    // Reads every frame of the scan into `image`. Unknown lengths grow the image as data comes.
    SANE_Status ReadImage() {
        // Reads the whole scan at once on the first transfer call and keeps it until EndTransfer
        // or Cancel, so later calls only copy out of `image`. A three-pass scan is read frame by
        // frame into one interleaved image. Any failure returns its status and sets `condition`.
        if (have_image) {
            return SANE_STATUS_GOOD;
        }
        if (!Start()) {
            return SANE_STATUS_IO_ERROR;
        }
        // The first frame fixes the width, depth and row layout of the image; later passes must
        // match it.
        const SANE_Parameters first = params;
        image = ScannedImage{};
        image.width = first.pixels_per_line;
        image.bits_per_pixel = BitsPerPixel(first);
        // 2550 pixels at 24 bits give 7650 bytes per row.
        const size_t row_bytes =
            (static_cast<size_t>(image.width) * static_cast<size_t>(image.bits_per_pixel) + 7) / 8;
        image.bytes_per_row = static_cast<int>(row_bytes);
        const bool three_pass = ThreePassFrame(first.format);
        int rows_known = -1;
        // At most three passes; a grey or RGB frame, or a last frame, ends the loop after its
        // pass.
        for (int pass = 0; pass < 3; ++pass) {
            SANE_Parameters p = params;
            if (pass > 0) {
                // Each further pass starts a new frame, which must be another colour channel of
                // the same depth and width.
                if (sane_start(handle) != SANE_STATUS_GOOD ||
                    sane_get_parameters(handle, &p) != SANE_STATUS_GOOD ||
                    !ThreePassFrame(p.format) || p.depth != first.depth ||
                    p.pixels_per_line != first.pixels_per_line) {
                    condition = TWCC_OPERATIONERROR;
                    return SANE_STATUS_IO_ERROR;
                }
            }
            const size_t in_row = static_cast<size_t>(p.bytes_per_line);
            // A known length reads exactly lines x bytes_per_line bytes, and anything beyond is
            // dropped; an unknown length may grow up to kMaxImageBytes.
            const size_t limit =
                p.lines >= 0 ? in_row * static_cast<size_t>(p.lines) : kMaxImageBytes;
            if (limit > kMaxImageBytes) {
                condition = TWCC_LOWMEMORY;
                return SANE_STATUS_NO_MEM;
            }
            std::vector<uint8_t> raw;
            uint8_t buffer[32768];
            for (;;) {
                SANE_Int got = 0;
                const SANE_Status status = sane_read(handle, buffer, sizeof buffer, &got);
                if (status == SANE_STATUS_EOF) {
                    break;
                }
                if (status != SANE_STATUS_GOOD) {
                    condition = ConditionOf(status);
                    return status;
                }
                // Reading continues to the end of the frame even once the limit is reached, so the
                // backend finishes the frame; only the bytes within the limit are kept.
                if (got > 0 && raw.size() < limit) {
                    const size_t take = std::min(limit - raw.size(), static_cast<size_t>(got));
                    raw.insert(raw.end(), buffer, buffer + take);
                }
                if (p.lines < 0 && raw.size() >= kMaxImageBytes) {
                    condition = TWCC_LOWMEMORY;
                    return SANE_STATUS_NO_MEM;
                }
            }
            // An unknown length counts the whole rows received and drops a partial last row: 10000
            // bytes of 3000-byte rows give 3 rows.
            const int rows = p.lines >= 0 ? p.lines : static_cast<int>(raw.size() / in_row);
            // Missing rows of a short frame are filled with white in either encoding: 0 in one-bit
            // rows, where 1 is black, and 0xFF in 8 and 16-bit samples.
            raw.resize(static_cast<size_t>(rows) * in_row, p.depth == 1 ? 0x00 : 0xFF);
            // Only the first pass sizes the image; later passes write at most as many rows as it
            // has.
            if (pass == 0) {
                rows_known = rows;
                image.height = rows;
                image.data.assign(row_bytes * static_cast<size_t>(rows), 0);
            }
            // The channel a three-pass frame fills; -1 for grey and RGB frames, which carry every
            // sample.
            const int channel = p.format == SANE_FRAME_RED     ? 0
                                : p.format == SANE_FRAME_GREEN ? 1
                                : p.format == SANE_FRAME_BLUE  ? 2
                                                               : -1;
            for (int row = 0; row < std::min(rows, rows_known); ++row) {
                const uint8_t* from = raw.data() + static_cast<size_t>(row) * in_row;
                uint8_t* to = image.data.data() + static_cast<size_t>(row) * row_bytes;
                ConvertRow(p, channel, from, to);
            }
            if (!three_pass || p.last_frame) {
                break;
            }
        }
        have_image = true;
        next_row = 0;
        // A flatbed scan ends right after reading. A feeder scan stays started so that EndTransfer
        // can ask for the next sheet.
        if (!scanning_feeder) {
            // Ended at once: some backends leave their reader's buffers behind when the end of
            // a scan is acknowledged late.
            sane_cancel(handle);
            started = false;
        }
        return SANE_STATUS_GOOD;
    }

    // One SANE row into the delivered layout.
    void ConvertRow(const SANE_Parameters& p, int channel, const uint8_t* from, uint8_t* to) const {
        // Converts one SANE row into the delivered layout. One-bit grey is copied byte for byte,
        // inverted for the chocolate flavour, and grey or RGB of 8 or 16 bits already match and
        // are copied whole. Three-pass frames are spread into their channel, and one-bit RGB is
        // widened to whole bytes.
        const size_t w = static_cast<size_t>(image.width);
        if (p.format == SANE_FRAME_GRAY && p.depth == 1) {
            // SANE's one-bit rows have 1 = black; the chocolate flavour has 0 = black.
            const size_t n = (w + 7) / 8;
            for (size_t i = 0; i < n; ++i) {
                to[i] = pixel_flavor == TWPF_CHOCOLATE ? static_cast<uint8_t>(~from[i]) : from[i];
            }
            return;
        }
        if (p.format == SANE_FRAME_GRAY || (p.format == SANE_FRAME_RGB && p.depth != 1)) {
            std::memcpy(to, from, static_cast<size_t>(image.bytes_per_row));
            return;
        }
        // Three-pass frames put each sample at (x x 3 + channel) x bytes: pixel 5 of an 8-bit
        // green frame lands at byte 16, and of a 16-bit one at byte 32.
        const int samples = p.format == SANE_FRAME_RGB ? 3 : 1;
        const size_t bytes = p.depth == 16 ? 2 : 1;
        for (size_t x = 0; x < w; ++x) {
            for (int s = 0; s < samples; ++s) {
                const int target = channel >= 0 ? channel : s;
                uint8_t* out = to + (x * 3 + static_cast<size_t>(target)) * bytes;
                if (p.depth == 1) {
                    // Bits are taken high bit first: pixel 3, sample 2 of one-bit RGB is bit 11,
                    // which is bit 4 of byte 1, and it becomes 0xFF when set.
                    const size_t bit = x * static_cast<size_t>(samples) + static_cast<size_t>(s);
                    out[0] = (from[bit / 8] >> (7 - bit % 8)) & 1 ? 0xFF : 0x00;
                } else {
                    std::memcpy(
                        out,
                        from + (x * static_cast<size_t>(samples) + static_cast<size_t>(s)) * bytes,
                        bytes);
                }
            }
        }
    }

    // Copies as many whole rows as fit into the application's buffer, continuing from `next_row`:
    // 7650-byte rows in a 65536-byte buffer go eight at a time. The buffer must hold at least one
    // row. TWRC_XFERDONE answers the call that hands out the last row, and the first call reads
    // the whole scan.
    uint16_t MemoryTransfer(TW_IMAGEMEMXFER& xfer) {
        const SANE_Status status = ReadImage();
        if (status == SANE_STATUS_CANCELLED) {
            return TWRC_CANCEL;
        }
        if (status != SANE_STATUS_GOOD) {
            return TWRC_FAILURE;
        }
        const uint32_t row_bytes = static_cast<uint32_t>(image.bytes_per_row);
        if (xfer.Memory.TheMem == nullptr || xfer.Memory.Length < row_bytes) {
            condition = TWCC_BADVALUE;
            return TWRC_FAILURE;
        }
        const uint32_t rows = std::min(xfer.Memory.Length / row_bytes,
                                       static_cast<uint32_t>(image.height) - next_row);
        std::memcpy(xfer.Memory.TheMem, image.data.data() + size_t{next_row} * row_bytes,
                    size_t{rows} * row_bytes);
        // Rows go out uncompressed; YOffset tells the application where this strip lies.
        xfer.Compression = 0;
        xfer.BytesPerRow = row_bytes;
        xfer.Columns = static_cast<uint32_t>(image.width);
        xfer.Rows = rows;
        xfer.XOffset = 0;
        xfer.YOffset = next_row;
        xfer.BytesWritten = rows * row_bytes;
        next_row += rows;
        return next_row >= static_cast<uint32_t>(image.height) ? TWRC_XFERDONE : TWRC_SUCCESS;
    }

    // The image as a packed bitmap: 1, 8 or 24 bits per pixel (16-bit samples give their high
    // byte), rows bottom-up and padded to 4 bytes.
    std::vector<uint8_t> PackedBitmap() const {
        // 1-bit data stays 1-bit, 8 and 16-bit grey become 8-bit with a 256-entry grey table, and
        // colour becomes 24-bit. Each stored row is padded to 4 bytes: 10 pixels take 4 bytes at 1
        // bit and 32 bytes at 24 bits. The 40-byte header is followed by 4 bytes per table entry,
        // then the rows.
        const int bpp = image.bits_per_pixel == 1 ? 1 : image.bits_per_pixel <= 16 ? 8 : 24;
        const size_t w = static_cast<size_t>(image.width);
        const size_t stride = ((w * static_cast<size_t>(bpp) + 31) / 32) * 4;
        const int colours = bpp == 1 ? 2 : bpp == 8 ? 256 : 0;
        const size_t header = 40 + static_cast<size_t>(colours) * 4;
        std::vector<uint8_t> out(header + stride * static_cast<size_t>(image.height), 0);
        // Little-endian 32-bit store.
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
            }
        };
        // The standard 40-byte bitmap header: its own size, the width, a positive height (rows
        // bottom-up), one plane, the bit count, the image size and the number of colours used. The
        // fields not written stay 0.
        put32(0, 40);
        put32(4, static_cast<uint32_t>(image.width));
        put32(8, static_cast<uint32_t>(image.height));
        out[12] = 1;
        out[14] = static_cast<uint8_t>(bpp);
        put32(20, static_cast<uint32_t>(stride * static_cast<size_t>(image.height)));
        put32(32, static_cast<uint32_t>(colours));
        for (int i = 0; i < colours; ++i) {
            // The two-entry table is black then white for chocolate data, where ConvertRow made 0
            // black. For vanilla data, where 1 is still black, it is flipped to white then black,
            // so both flavours show the same picture.
            uint8_t grey = static_cast<uint8_t>(colours == 2 ? i * 255 : i);
            if (colours == 2 && pixel_flavor == TWPF_VANILLA) {
                grey = static_cast<uint8_t>(255 - grey);
            }
            const size_t at = 40 + static_cast<size_t>(i) * 4;
            out[at] = out[at + 1] = out[at + 2] = grey;
        }
        const bool wide = image.bits_per_pixel == 16 || image.bits_per_pixel == 48;
        for (int row = 0; row < image.height; ++row) {
            const uint8_t* from = image.data.data() + static_cast<size_t>(row) *
                                                          static_cast<size_t>(image.bytes_per_row);
            // Row 0 goes to the last stored row, as bottom-up storage needs.
            uint8_t* to =
                out.data() + header + stride * static_cast<size_t>(image.height - 1 - row);
            if (bpp == 1) {
                std::memcpy(to, from, (w + 7) / 8);
                continue;
            }
            const size_t samples = bpp == 8 ? 1 : 3;
            for (size_t x = 0; x < w; ++x) {
                for (size_t s = 0; s < samples; ++s) {
                    const size_t i = x * samples + s;
                    uint16_t v = from[i];
                    // 16-bit samples are read in host order and keep their high byte: 0xABCD
                    // becomes 0xAB.
                    if (wide) {
                        std::memcpy(&v, from + i * 2, 2);
                        v = static_cast<uint16_t>(v >> 8);
                    }
                    // Packed bitmaps keep blue, green, red.
                    to[x * samples + (samples == 3 ? 2 - s : 0)] = static_cast<uint8_t>(v);
                }
            }
        }
        return out;
    }

    // Reads the scan and hands over the whole packed bitmap in one call.
    uint16_t NativeTransfer(TW_NATIVEXFER& xfer) {
        const SANE_Status status = ReadImage();
        if (status == SANE_STATUS_CANCELLED) {
            return TWRC_CANCEL;
        }
        if (status != SANE_STATUS_GOOD) {
            return TWRC_FAILURE;
        }
        xfer.Bitmap = PackedBitmap();
        return TWRC_XFERDONE;
    }

    // Writes the packed bitmap as a BMP file. The 14-byte file header holds "BM", the file size at
    // byte 2 and the pixel offset at byte 10; the offset is 14 + 40 + 4 per colour, giving 1078
    // for 8-bit grey and 54 for colour. The colour count is read back from the header's
    // colours-used field, and its low two bytes suffice since it is at most 256.
    uint16_t FileTransfer() {
        const SANE_Status status = ReadImage();
        if (status == SANE_STATUS_CANCELLED) {
            return TWRC_CANCEL;
        }
        if (status != SANE_STATUS_GOOD) {
            return TWRC_FAILURE;
        }
        const std::vector<uint8_t> dib = PackedBitmap();
        const uint32_t colours = static_cast<uint32_t>(dib[32]) | (uint32_t{dib[33]} << 8);
        uint8_t header[14] = {'B', 'M'};
        const uint32_t size = static_cast<uint32_t>(dib.size() + 14);
        const uint32_t offset = 14 + 40 + colours * 4;
        for (int i = 0; i < 4; ++i) {
            header[2 + i] = static_cast<uint8_t>(size >> (8 * i));
            header[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
        }
        // The file exists already (made private by the application); it is written in place.
        std::FILE* file = std::fopen(file_setup.FileName, "r+be");
        // A file that cannot be opened for update is reported as TWCC_DENIED.
        if (file == nullptr) {
            condition = TWCC_DENIED;
            return TWRC_FAILURE;
        }
        const bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header &&
                             std::fwrite(dib.data(), 1, dib.size(), file) == dib.size();
        // The close result counts as well, since buffered data may fail to reach the file only
        // when it is closed.
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            condition = TWCC_OPERATIONERROR;
            return TWRC_FAILURE;
        }
        return TWRC_XFERDONE;
    }

    // Ends the image just transferred; answers how many more the source holds.
    uint16_t EndTransfer() {
        // Drops the transferred image. A feeder scan starts its next sheet: a successful start
        // means one more image is pending, and a failed start (an empty feeder) ends the batch. A
        // flatbed scan is cancelled if still running. The count is therefore only ever 0 or 1.
        have_image = false;
        image = ScannedImage{};
        if (started && scanning_feeder) {
            // A feeder goes on with its next sheet; an empty feeder ends the batch.
            started = false;
            if (Start()) {
                return 1;
            }
            return 0;
        }
        if (started) {
            sane_cancel(handle);
            started = false;
        }
        return 0;
    }
    // Stops any running scan and drops the image; used by MSG_DISABLEDS and MSG_RESET.
    void Cancel() {
        if (started) {
            sane_cancel(handle);
            started = false;
        }
        have_image = false;
        image = ScannedImage{};
    }

    // The choices the source dialog shows for mode, depth, resolution and source, skipping options
    // that are absent or cannot be set. Numbers are offered as whole-number text. A ranged option
    // gets the common resolutions inside its range plus its current value, sorted and without
    // repeats: a range of 50..600 at 250 offers 75, 100, 150, 200, 250, 300, 400 and 600. An
    // option left with no choices is not shown.
    std::vector<ScanOptionChoice> MainOptions() const {
        std::vector<ScanOptionChoice> options;
        for (const char* name : {"mode", "depth", "resolution", "source"}) {
            const int index = FindOption(name);
            if (index < 0 || !SANE_OPTION_IS_SETTABLE(Descriptor(index)->cap)) {
                continue;
            }
            ScanOptionChoice choice;
            choice.name = name;
            choice.title = Descriptor(index)->title != nullptr ? Descriptor(index)->title : name;
            if (Descriptor(index)->type == SANE_TYPE_STRING) {
                choice.choices = StringList(index);
                choice.current = GetString(index);
            } else {
                double current = 0, min = 0, max = 0, step = 0;
                GetNumber(index, current);
                std::vector<double> values = WordList(index);
                if (Range(index, min, max, step)) {
                    for (double v : {75.0, 100.0, 150.0, 200.0, 300.0, 400.0, 600.0, 1200.0}) {
                        if (v >= min && v <= max) {
                            values.push_back(v);
                        }
                    }
                    values.push_back(current);
                    std::sort(values.begin(), values.end());
                    values.erase(std::unique(values.begin(), values.end()), values.end());
                }
                for (double v : values) {
                    choice.choices.push_back(std::to_string(std::lround(v)));
                }
                choice.current = std::to_string(std::lround(current));
            }
            if (!choice.choices.empty()) {
                options.push_back(std::move(choice));
            }
        }
        return options;
    }
    // Writes back what the dialog returned, looking each option up by name again. Text that does
    // not parse as a number is skipped, and writes the device refuses are ignored.
    void ApplyOptions(const std::vector<ScanOptionChoice>& options) {
        for (const ScanOptionChoice& choice : options) {
            const int index = FindOption(choice.name.c_str());
            if (index < 0) {
                continue;
            }
            if (Descriptor(index)->type == SANE_TYPE_STRING) {
                SetString(index, choice.current);
            } else {
                try {
                    SetNumber(index, std::stod(choice.current));
                } catch (const std::exception&) {
                }
            }
        }
    }
};

// The process-wide state: whether SANE is initialised, the devices found when it was opened, the
// cursor for MSG_GETNEXT and the one open source, if any.
struct Manager {
    bool open = false;
    std::vector<ScanDevice> devices;
    size_t next_device = 0;
    std::unique_ptr<SaneSource> source;
    uint16_t condition = TWCC_SUCCESS;
};

// Created on first use and kept for the life of the process.
Manager& TheManager() {
    static Manager manager;
    return manager;
}

// Builds a source identity from device `i`. Id is i + 1, so it is never 0, and the names come from
// the SANE vendor, model and device name, cut to 33 characters. Identities are rebuilt on each
// call, and MSG_OPENDS finds a device by comparing ProductName.
TW_IDENTITY DeviceIdentity(const Manager& m, size_t i) {
    TW_IDENTITY id;
    id.Id = static_cast<uint32_t>(i + 1);
    id.Version.MajorNum = 1;
    id.Version.Language = 13;
    id.Version.Country = 1;
    std::strncpy(id.Version.Info, m.devices[i].type.c_str(), sizeof id.Version.Info - 1);
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 9;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyName(id.Manufacturer, m.devices[i].vendor);
    CopyName(id.ProductFamily, m.devices[i].model);
    CopyName(id.ProductName, m.devices[i].name);
    return id;
}

// Records the condition and returns TWRC_FAILURE.
uint16_t Fail(uint16_t& condition, uint16_t code) {
    condition = code;
    return TWRC_FAILURE;
}

// Handles calls addressed to the manager. MSG_OPENDSM initialises SANE and lists all devices,
// network ones included, skipping those without a name. With none found, SANE is shut down again
// and the open fails, so while the manager is open the list is never empty. Every other message
// needs an open manager.
uint16_t ManagerCall(Manager& m, uint16_t dat, uint16_t msg, void* data) {
    if (dat == DAT_PARENT && msg == MSG_OPENDSM) {
        if (m.open) {
            return Fail(m.condition, TWCC_SEQERROR);
        }
        if (sane_init(nullptr, nullptr) != SANE_STATUS_GOOD) {
            return Fail(m.condition, TWCC_BUMMER);
        }
        const SANE_Device** list = nullptr;
        m.devices.clear();
        if (sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list != nullptr) {
            for (const SANE_Device** d = list; *d != nullptr; ++d) {
                ScanDevice device;
                device.name = (*d)->name != nullptr ? (*d)->name : "";
                device.vendor = (*d)->vendor != nullptr ? (*d)->vendor : "";
                device.model = (*d)->model != nullptr ? (*d)->model : "";
                device.type = (*d)->type != nullptr ? (*d)->type : "";
                if (!device.name.empty()) {
                    m.devices.push_back(std::move(device));
                }
            }
        }
        if (m.devices.empty()) {
            // No scanner: as if there were no source manager at all.
            sane_exit();
            return Fail(m.condition, TWCC_NODS);
        }
        m.open = true;
        m.condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (!m.open) {
        return Fail(m.condition, TWCC_SEQERROR);
    }
    if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
        // The open source must be closed before the manager.
        if (m.source) {
            return Fail(m.condition, TWCC_SEQERROR);
        }
        sane_exit();
        m.open = false;
        m.devices.clear();
        return TWRC_SUCCESS;
    }
    if (dat == DAT_STATUS && msg == MSG_GET && data != nullptr) {
        // Reading the status resets it, so each failure is reported once.
        static_cast<TW_STATUS*>(data)->ConditionCode = m.condition;
        m.condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (dat != DAT_IDENTITY || data == nullptr) {
        return Fail(m.condition, TWCC_BADPROTOCOL);
    }
    auto* identity = static_cast<TW_IDENTITY*>(data);
    switch (msg) {
        case MSG_GETFIRST:
        case MSG_GETNEXT:
            // MSG_GETFIRST restarts the walk and MSG_GETNEXT continues it; past the end, a cleared
            // identity and TWRC_ENDOFLIST come back.
            if (msg == MSG_GETFIRST) {
                m.next_device = 0;
            }
            if (m.next_device >= m.devices.size()) {
                *identity = TW_IDENTITY{};
                return TWRC_ENDOFLIST;
            }
            *identity = DeviceIdentity(m, m.next_device++);
            return TWRC_SUCCESS;
        // The default is always the first device found.
        case MSG_GETDEFAULT:
            *identity = DeviceIdentity(m, 0);
            return TWRC_SUCCESS;
        case MSG_USERSELECT: {
            int chosen = 0;
            // The dialog writes the chosen index into `chosen`; without dialogs it stays 0 and the
            // first device is taken.
            if (g_dialogs != nullptr && !g_dialogs->SelectSource(m.devices, chosen)) {
                return TWRC_CANCEL;
            }
            if (chosen < 0 || static_cast<size_t>(chosen) >= m.devices.size()) {
                return Fail(m.condition, TWCC_NODS);
            }
            *identity = DeviceIdentity(m, static_cast<size_t>(chosen));
            return TWRC_SUCCESS;
        }
        case MSG_OPENDS: {
            // Only one source may be open at a time.
            if (m.source) {
                return Fail(m.condition, 4);  // maximum connections
            }
            size_t found = m.devices.size();
            if (identity->ProductName[0] == '\0') {
                found = 0;  // the default source
            }
            // The first device whose 34-byte product name matches; names longer than 33 characters
            // match on their first 33.
            for (size_t i = 0; i < m.devices.size() && found == m.devices.size(); ++i) {
                const TW_IDENTITY candidate = DeviceIdentity(m, i);
                if (std::strncmp(candidate.ProductName, identity->ProductName, 34) == 0) {
                    found = i;
                }
            }
            if (found == m.devices.size()) {
                return Fail(m.condition, TWCC_NODS);
            }
            SANE_Handle handle = nullptr;
            // The device is opened by its SANE device name, not by the shortened identity name.
            const SANE_Status status = sane_open(m.devices[found].name.c_str(), &handle);
            if (status != SANE_STATUS_GOOD) {
                return Fail(m.condition, status == SANE_STATUS_ACCESS_DENIED ? TWCC_DENIED
                                                                             : TWCC_OPERATIONERROR);
            }
            auto source = std::make_unique<SaneSource>();
            source->handle = handle;
            source->device = m.devices[found].name;
            source->identity = DeviceIdentity(m, found);
            *identity = source->identity;
            m.source = std::move(source);
            return TWRC_SUCCESS;
        }
        case MSG_CLOSEDS:
            // The source to close must be the open one, named by Id, and no longer enabled. reset
            // runs the destructor, which closes the handle.
            if (!m.source || m.source->identity.Id != identity->Id) {
                return Fail(m.condition, TWCC_NODS);
            }
            if (m.source->state > 4) {
                return Fail(m.condition, TWCC_SEQERROR);
            }
            m.source.reset();
            return TWRC_SUCCESS;
        default:
            return Fail(m.condition, TWCC_BADPROTOCOL);
    }
}

uint16_t SourceCall(SaneSource& s, uint32_t dg, uint16_t dat, uint16_t msg, void* data) {
    // Every message needs its data structure except DAT_PENDINGXFERS and DAT_IMAGEFILEXFER, whose
    // data is optional or unused.
    if (data == nullptr && !(dat == DAT_PENDINGXFERS || dat == DAT_IMAGEFILEXFER)) {
        return Fail(s.condition, TWCC_BADVALUE);
    }
    if (dg == DG_CONTROL) {
        switch (dat) {
            case DAT_STATUS:
                static_cast<TW_STATUS*>(data)->ConditionCode = s.condition;
                s.condition = TWCC_SUCCESS;
                return TWRC_SUCCESS;
            case DAT_CAPABILITY: {
                auto& cap = *static_cast<TW_CAPABILITY*>(data);
                // The three get messages are answered alike; MSG_SET is allowed only before the
                // source is enabled, in state 4.
                if (msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT) {
                    return s.GetCap(cap);
                }
                if (msg == MSG_SET) {
                    if (s.state != 4) {
                        return Fail(s.condition, TWCC_SEQERROR);
                    }
                    return s.SetCap(cap);
                }
                return Fail(s.condition, TWCC_CAPBADOPERATION);
            }
            case DAT_USERINTERFACE: {
                auto& ui = *static_cast<TW_USERINTERFACE*>(data);
                // Enabling moves the source from state 4 to 5. With a user interface requested and
                // dialogs installed, the dialog waits for the next DAT_EVENT; otherwise
                // MSG_XFERREADY is queued at once.
                if (msg == MSG_ENABLEDS) {
                    if (s.state != 4) {
                        return Fail(s.condition, TWCC_SEQERROR);
                    }
                    s.state = 5;
                    s.messages.clear();
                    if (ui.ShowUI && g_dialogs != nullptr) {
                        s.dialog_pending = true;
                    } else {
                        s.messages.push_back(MSG_XFERREADY);
                    }
                    return TWRC_SUCCESS;
                }
                if (msg == MSG_DISABLEDS) {
                    // Disabling is allowed only in state 5, before a transfer is ready; it cancels
                    // any scan and drops pending messages.
                    if (s.state != 5) {
                        return Fail(s.condition, TWCC_SEQERROR);
                    }
                    s.Cancel();
                    s.dialog_pending = false;
                    s.messages.clear();
                    s.state = 4;
                    return TWRC_SUCCESS;
                }
                return Fail(s.condition, TWCC_BADPROTOCOL);
            }
            case DAT_EVENT: {
                // The application passes each of its events here. From state 5 on, a pending
                // dialog runs now: cancelling it queues MSG_CLOSEDSREQ, and accepting it applies
                // the options and queues MSG_XFERREADY. One queued message is delivered per call,
                // only in state 5, and delivering MSG_XFERREADY moves to state 6.
                auto& event = *static_cast<TW_EVENT*>(data);
                event.TWMessage = MSG_NULL;
                if (s.state < 5) {
                    return TWRC_NOTDSEVENT;
                }
                if (s.dialog_pending) {
                    s.dialog_pending = false;
                    std::vector<ScanOptionChoice> options = s.MainOptions();
                    if (g_dialogs != nullptr && !g_dialogs->SourceDialog(s.device, options)) {
                        s.messages.push_back(MSG_CLOSEDSREQ);
                    } else {
                        s.ApplyOptions(options);
                        s.messages.push_back(MSG_XFERREADY);
                    }
                }
                if (s.messages.empty() || s.state != 5) {
                    return TWRC_NOTDSEVENT;
                }
                event.TWMessage = s.messages.front();
                s.messages.pop_front();
                if (event.TWMessage == MSG_XFERREADY) {
                    s.state = 6;
                }
                return TWRC_DSEVENT;
            }
            case DAT_SETUPMEMXFER: {
                // Buffer sizes in whole rows. Before a scan has started the row length is 0 and
                // the sizes are 1, 1 MiB and 64 KiB. With 7650-byte rows they become 7650, 1 MiB
                // and 64 KiB, and a row longer than 1 MiB raises all three to that row.
                auto& setup = *static_cast<TW_SETUPMEMXFER*>(data);
                uint32_t row = 0;
                if (s.started) {
                    row = s.have_image
                              ? static_cast<uint32_t>(s.image.bytes_per_row)
                              : static_cast<uint32_t>(
                                    (static_cast<uint64_t>(s.params.pixels_per_line) *
                                         static_cast<uint64_t>(SaneSource::BitsPerPixel(s.params)) +
                                     7) /
                                    8);
                }
                setup.MinBufSize = std::max<uint32_t>(row, 1);
                setup.MaxBufSize = std::max<uint32_t>(row, 1u << 20);
                setup.Preferred = std::max<uint32_t>(row, 64u << 10);
                return TWRC_SUCCESS;
            }
            case DAT_SETUPFILEXFER: {
                auto& setup = *static_cast<TW_SETUPFILEXFER*>(data);
                // Only BMP can be set, and the stored name is forced to end in a zero byte; any
                // other message reads the setting back.
                if (msg == MSG_SET) {
                    if (setup.Format != TWFF_BMP) {
                        return Fail(s.condition, TWCC_BADVALUE);
                    }
                    s.file_setup = setup;
                    s.file_setup.FileName[sizeof s.file_setup.FileName - 1] = '\0';
                    return TWRC_SUCCESS;
                }
                setup = s.file_setup;
                setup.Format = TWFF_BMP;
                return TWRC_SUCCESS;
            }
            case DAT_PENDINGXFERS: {
                auto* pending = static_cast<TW_PENDINGXFERS*>(data);
                // Ending a transfer from state 6 or 7 stays in 6 when EndTransfer started another
                // sheet and returns to 5 otherwise. MSG_RESET drops the scan and returns to 5, and
                // MSG_GET reports 1 from state 6 on.
                if (msg == MSG_ENDXFER) {
                    if (s.state != 6 && s.state != 7) {
                        return Fail(s.condition, TWCC_SEQERROR);
                    }
                    const uint16_t more = s.EndTransfer();
                    s.state = more > 0 ? 6 : 5;
                    if (pending != nullptr) {
                        pending->Count = more;
                    }
                    return TWRC_SUCCESS;
                }
                if (msg == MSG_RESET) {
                    s.Cancel();
                    s.state = 5;
                    if (pending != nullptr) {
                        pending->Count = 0;
                    }
                    return TWRC_SUCCESS;
                }
                if (msg == MSG_GET && pending != nullptr) {
                    pending->Count = s.state >= 6 ? 1 : 0;
                    return TWRC_SUCCESS;
                }
                return Fail(s.condition, TWCC_BADPROTOCOL);
            }
            default:
                return Fail(s.condition, TWCC_BADPROTOCOL);
        }
    }
    if (dg != DG_IMAGE) {
        return Fail(s.condition, TWCC_BADPROTOCOL);
    }
    switch (dat) {
        case DAT_IMAGEINFO:
            // Allowed from state 6; may start the scan to learn its size.
            if (s.state < 6) {
                return Fail(s.condition, TWCC_SEQERROR);
            }
            return s.ImageInfo(*static_cast<TW_IMAGEINFO*>(data)) ? TWRC_SUCCESS : TWRC_FAILURE;
        case DAT_IMAGELAYOUT:
            // The frame can be read in any state but set only in state 4.
            if (msg == MSG_SET && s.state != 4) {
                return Fail(s.condition, TWCC_SEQERROR);
            }
            return s.Layout(msg, *static_cast<TW_IMAGELAYOUT*>(data));
        case DAT_IMAGEMEMXFER:
        case DAT_IMAGENATIVEXFER:
        case DAT_IMAGEFILEXFER: {
            // A transfer needs state 6 or 7 and must use the mechanism set through ICAP_XFERMECH;
            // a transfer that succeeds, fully or in part, moves to state 7.
            if (s.state != 6 && s.state != 7) {
                return Fail(s.condition, TWCC_SEQERROR);
            }
            const int wanted = dat == DAT_IMAGEMEMXFER      ? TWSX_MEMORY
                               : dat == DAT_IMAGENATIVEXFER ? TWSX_NATIVE
                                                            : TWSX_FILE;
            if (wanted != s.xfer_mech) {
                return Fail(s.condition, TWCC_SEQERROR);
            }
            uint16_t rc = TWRC_FAILURE;
            if (dat == DAT_IMAGEMEMXFER) {
                rc = s.MemoryTransfer(*static_cast<TW_IMAGEMEMXFER*>(data));
            } else if (dat == DAT_IMAGENATIVEXFER) {
                rc = s.NativeTransfer(*static_cast<TW_NATIVEXFER*>(data));
            } else {
                rc = s.FileTransfer();
            }
            if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
                s.state = 7;
            }
            return rc;
        }
        default:
            return Fail(s.condition, TWCC_BADPROTOCOL);
    }
}

}  // namespace

// Rounds half away from zero to units of 1/65536, then splits the 32-bit result: the high half is
// Whole and the low half Frac. 1.5 gives 98304, so Whole 1 and Frac 32768. -1.5 gives -98304, so
// Whole -2 and Frac 32768, which FromFix32 reads back as -2 + 0.5.
TW_FIX32 ToFix32(double value) {
    const double scaled = value >= 0 ? value * 65536.0 + 0.5 : value * 65536.0 - 0.5;
    const auto whole = static_cast<int32_t>(std::trunc(scaled));
    TW_FIX32 fix;
    fix.Whole = static_cast<int16_t>(whole >> 16);
    fix.Frac = static_cast<uint16_t>(whole & 0xFFFF);
    return fix;
}

// Whole plus a non-negative fraction, so a negative value's fraction counts upward from the next
// lower whole number, as in the -1.5 example above.
double FromFix32(TW_FIX32 value) { return value.Whole + value.Frac / 65536.0; }

// The single entry point. A call with no destination goes to the manager and must be a control
// call. Any other call must name the open source by Id, or it fails with TWCC_BADDEST recorded on
// the manager.
uint16_t DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, uint32_t dg, uint16_t dat, uint16_t msg,
                   void* data) {
    Manager& m = TheManager();
    if (origin == nullptr) {
        return Fail(m.condition, TWCC_BADPROTOCOL);
    }
    if (dest == nullptr) {
        if (dg != DG_CONTROL) {
            return Fail(m.condition, TWCC_BADPROTOCOL);
        }
        return ManagerCall(m, dat, msg, data);
    }
    if (!m.source || m.source->identity.Id != dest->Id) {
        return Fail(m.condition, TWCC_BADDEST);
    }
    return SourceCall(*m.source, dg, dat, msg, data);
}

// Installs the dialogs, or removes them when given null; SaneSource and ManagerCall read the
// pointer on each call.
void SetScanDialogs(ScanDialogs* dialogs) { g_dialogs = dialogs; }
ScanDialogs* CurrentScanDialogs() { return g_dialogs; }

}  // namespace vx::twain
