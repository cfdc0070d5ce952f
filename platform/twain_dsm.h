#pragma once

// The scanner source manager: the TWAIN 1.9 entry point and data blocks that the acquisition
// uses, served by our own implementation whose sources are SANE devices. Handles of the Windows
// protocol are plain pointers here; containers and native bitmaps are owned C++ values so that
// no size is ever taken on trust.

#include <cstdint>
#include <string>
#include <vector>

namespace vx::twain {

struct TW_FIX32 {
    int16_t Whole = 0;
    uint16_t Frac = 0;
};

// FIX32 as the protocol rounds it: Trunc(value * 65536 + 0.5), - 0.5 below zero.
TW_FIX32 ToFix32(double value);
double FromFix32(TW_FIX32 value);

struct TW_VERSION {
    uint16_t MajorNum = 0;
    uint16_t MinorNum = 0;
    uint16_t Language = 0;
    uint16_t Country = 0;
    char Info[34] = {};
};

struct TW_IDENTITY {
    uint32_t Id = 0;
    TW_VERSION Version;
    uint16_t ProtocolMajor = 0;
    uint16_t ProtocolMinor = 0;
    uint32_t SupportedGroups = 0;
    char Manufacturer[34] = {};
    char ProductFamily[34] = {};
    char ProductName[34] = {};
};

struct TW_USERINTERFACE {
    bool ShowUI = true;
    bool ModalUI = true;
    void* hParent = nullptr;
};

// A capability and its container. Items are carried as doubles whatever their TWAIN item type
// (FIX32 items are rounded through TW_FIX32 by the sender); strings (CAP_CAPTION) in Text.
struct TW_CAPABILITY {
    uint16_t Cap = 0;
    uint16_t ConType = 0;
    uint16_t ItemType = 0;
    std::vector<double> Items;  // one value, enumeration, array
    uint32_t CurrentIndex = 0;  // enumeration
    uint32_t DefaultIndex = 0;
    double MinValue = 0, MaxValue = 0, StepSize = 0, CurrentValue = 0;  // range
    std::string Text;
};

struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    int32_t ImageWidth = 0;
    int32_t ImageLength = 0;  // -1: unknown until the transfer has ended
    int16_t SamplesPerPixel = 0;
    int16_t BitsPerSample[8] = {};
    int16_t BitsPerPixel = 0;
    bool Planar = false;
    int16_t PixelType = 0;
    uint16_t Compression = 0;
};

struct TW_SETUPMEMXFER {
    uint32_t MinBufSize = 0;
    uint32_t MaxBufSize = 0;
    uint32_t Preferred = 0;
};

struct TW_MEMORY {
    uint32_t Flags = 0;
    uint32_t Length = 0;
    void* TheMem = nullptr;  // pointer or "handle": both are the block's address here
};

struct TW_IMAGEMEMXFER {
    uint16_t Compression = 0;
    uint32_t BytesPerRow = 0;
    uint32_t Columns = 0;
    uint32_t Rows = 0;
    uint32_t XOffset = 0;
    uint32_t YOffset = 0;
    uint32_t BytesWritten = 0;
    TW_MEMORY Memory;
};

struct TW_PENDINGXFERS {
    uint16_t Count = 0;  // 0xFFFF: more may follow, how many is unknown
    uint32_t EOJ = 0;
};

struct TW_FRAME {
    TW_FIX32 Left, Top, Right, Bottom;
};

struct TW_IMAGELAYOUT {
    TW_FRAME Frame;
    uint32_t DocumentNumber = 0;
    uint32_t PageNumber = 0;
    uint32_t FrameNumber = 0;
};

struct TW_EVENT {
    void* pEvent = nullptr;
    uint16_t TWMessage = 0;
};

struct TW_SETUPFILEXFER {
    char FileName[256] = {};
    uint16_t Format = 0;
    int16_t VRefNum = 0;
};

struct TW_STATUS {
    uint16_t ConditionCode = 0;
    uint16_t Reserved = 0;
};

// The native transfer's answer: a packed bitmap (information header, colour table, rows
// bottom-up) in a block that carries its own size.
struct TW_NATIVEXFER {
    std::vector<uint8_t> Bitmap;
};

// Data groups, data argument types and messages.
inline constexpr uint32_t DG_CONTROL = 0x0001;
inline constexpr uint32_t DG_IMAGE = 0x0002;

inline constexpr uint16_t DAT_NULL = 0x0000;
inline constexpr uint16_t DAT_CAPABILITY = 0x0001;
inline constexpr uint16_t DAT_EVENT = 0x0002;
inline constexpr uint16_t DAT_IDENTITY = 0x0003;
inline constexpr uint16_t DAT_PARENT = 0x0004;
inline constexpr uint16_t DAT_PENDINGXFERS = 0x0005;
inline constexpr uint16_t DAT_SETUPMEMXFER = 0x0006;
inline constexpr uint16_t DAT_SETUPFILEXFER = 0x0007;
inline constexpr uint16_t DAT_STATUS = 0x0008;
inline constexpr uint16_t DAT_USERINTERFACE = 0x0009;
inline constexpr uint16_t DAT_IMAGEINFO = 0x0101;
inline constexpr uint16_t DAT_IMAGELAYOUT = 0x0102;
inline constexpr uint16_t DAT_IMAGEMEMXFER = 0x0103;
inline constexpr uint16_t DAT_IMAGENATIVEXFER = 0x0104;
inline constexpr uint16_t DAT_IMAGEFILEXFER = 0x0105;

inline constexpr uint16_t MSG_NULL = 0x0000;
inline constexpr uint16_t MSG_GET = 0x0001;
inline constexpr uint16_t MSG_GETCURRENT = 0x0002;
inline constexpr uint16_t MSG_GETDEFAULT = 0x0003;
inline constexpr uint16_t MSG_GETFIRST = 0x0004;
inline constexpr uint16_t MSG_GETNEXT = 0x0005;
inline constexpr uint16_t MSG_SET = 0x0006;
inline constexpr uint16_t MSG_RESET = 0x0007;
inline constexpr uint16_t MSG_XFERREADY = 0x0101;
inline constexpr uint16_t MSG_CLOSEDSREQ = 0x0102;
inline constexpr uint16_t MSG_OPENDSM = 0x0301;
inline constexpr uint16_t MSG_CLOSEDSM = 0x0302;
inline constexpr uint16_t MSG_OPENDS = 0x0401;
inline constexpr uint16_t MSG_CLOSEDS = 0x0402;
inline constexpr uint16_t MSG_USERSELECT = 0x0403;
inline constexpr uint16_t MSG_DISABLEDS = 0x0501;
inline constexpr uint16_t MSG_ENABLEDS = 0x0502;
inline constexpr uint16_t MSG_PROCESSEVENT = 0x0601;
inline constexpr uint16_t MSG_ENDXFER = 0x0701;

// Return codes.
inline constexpr uint16_t TWRC_SUCCESS = 0;
inline constexpr uint16_t TWRC_FAILURE = 1;
inline constexpr uint16_t TWRC_CHECKSTATUS = 2;
inline constexpr uint16_t TWRC_CANCEL = 3;
inline constexpr uint16_t TWRC_DSEVENT = 4;
inline constexpr uint16_t TWRC_NOTDSEVENT = 5;
inline constexpr uint16_t TWRC_XFERDONE = 6;
inline constexpr uint16_t TWRC_ENDOFLIST = 7;

// Condition codes.
inline constexpr uint16_t TWCC_SUCCESS = 0;
inline constexpr uint16_t TWCC_BUMMER = 1;
inline constexpr uint16_t TWCC_LOWMEMORY = 2;
inline constexpr uint16_t TWCC_NODS = 3;
inline constexpr uint16_t TWCC_OPERATIONERROR = 5;
inline constexpr uint16_t TWCC_BADCAP = 6;
inline constexpr uint16_t TWCC_BADPROTOCOL = 9;
inline constexpr uint16_t TWCC_BADVALUE = 10;
inline constexpr uint16_t TWCC_SEQERROR = 11;
inline constexpr uint16_t TWCC_BADDEST = 12;
inline constexpr uint16_t TWCC_CAPUNSUPPORTED = 13;
inline constexpr uint16_t TWCC_CAPBADOPERATION = 14;
inline constexpr uint16_t TWCC_DENIED = 16;
inline constexpr uint16_t TWCC_PAPERJAM = 20;

// Containers and item types.
inline constexpr uint16_t TWON_ARRAY = 3;
inline constexpr uint16_t TWON_ENUMERATION = 4;
inline constexpr uint16_t TWON_ONEVALUE = 5;
inline constexpr uint16_t TWON_RANGE = 6;
inline constexpr uint16_t TWON_DONTCARE16 = 0xFFFF;
inline constexpr uint16_t TWTY_INT16 = 1;
inline constexpr uint16_t TWTY_UINT16 = 4;
inline constexpr uint16_t TWTY_BOOL = 6;
inline constexpr uint16_t TWTY_FIX32 = 7;
inline constexpr uint16_t TWTY_STR255 = 12;

// Capabilities.
inline constexpr uint16_t CAP_CAPTION = 0x1001;
inline constexpr uint16_t CAP_FEEDERENABLED = 0x1002;
inline constexpr uint16_t CAP_FEEDERLOADED = 0x1003;
inline constexpr uint16_t CAP_AUTOFEED = 0x1007;
inline constexpr uint16_t CAP_INDICATORS = 0x100B;
inline constexpr uint16_t CAP_PAPERDETECTABLE = 0x100D;
inline constexpr uint16_t CAP_DUPLEX = 0x1012;
inline constexpr uint16_t CAP_DUPLEXENABLED = 0x1013;
inline constexpr uint16_t ICAP_COMPRESSION = 0x0100;
inline constexpr uint16_t ICAP_PIXELTYPE = 0x0101;
inline constexpr uint16_t ICAP_UNITS = 0x0102;
inline constexpr uint16_t ICAP_XFERMECH = 0x0103;
inline constexpr uint16_t ICAP_AUTOBRIGHT = 0x1100;
inline constexpr uint16_t ICAP_BRIGHTNESS = 0x1101;
inline constexpr uint16_t ICAP_CONTRAST = 0x1103;
inline constexpr uint16_t ICAP_FILTER = 0x1106;
inline constexpr uint16_t ICAP_GAMMA = 0x1108;
inline constexpr uint16_t ICAP_ORIENTATION = 0x1110;
inline constexpr uint16_t ICAP_PHYSICALWIDTH = 0x1111;
inline constexpr uint16_t ICAP_PHYSICALHEIGHT = 0x1112;
inline constexpr uint16_t ICAP_XRESOLUTION = 0x1118;
inline constexpr uint16_t ICAP_YRESOLUTION = 0x1119;
inline constexpr uint16_t ICAP_PIXELFLAVOR = 0x111F;
inline constexpr uint16_t ICAP_PLANARCHUNKY = 0x1120;
inline constexpr uint16_t ICAP_ROTATION = 0x1121;
inline constexpr uint16_t ICAP_SUPPORTEDSIZES = 0x1122;
inline constexpr uint16_t ICAP_THRESHOLD = 0x1123;
inline constexpr uint16_t ICAP_XSCALING = 0x1124;
inline constexpr uint16_t ICAP_YSCALING = 0x1125;
inline constexpr uint16_t ICAP_BITDEPTH = 0x112B;
inline constexpr uint16_t ICAP_UNDEFINEDIMAGESIZE = 0x1141;
inline constexpr uint16_t ICAP_AUTOMATICBORDERDETECTION = 0x1150;
inline constexpr uint16_t ICAP_AUTOMATICDESKEW = 0x1151;
inline constexpr uint16_t ICAP_AUTOMATICROTATE = 0x1152;

// Values.
inline constexpr int TWPT_BW = 0;
inline constexpr int TWPT_GRAY = 1;
inline constexpr int TWPT_RGB = 2;
inline constexpr int TWUN_INCHES = 0;
inline constexpr int TWSX_NATIVE = 0;
inline constexpr int TWSX_FILE = 1;
inline constexpr int TWSX_MEMORY = 2;
inline constexpr int TWPF_CHOCOLATE = 0;  // 0 is black
inline constexpr int TWPF_VANILLA = 1;    // 0 is white
inline constexpr uint16_t TWFF_TIFF = 0;
inline constexpr uint16_t TWFF_BMP = 2;
inline constexpr uint16_t TWFF_JFIF = 4;
inline constexpr uint16_t TWFF_PNG = 7;
inline constexpr uint32_t TWMF_APPOWNS = 0x1;
inline constexpr uint32_t TWMF_POINTER = 0x8;
inline constexpr uint32_t TWMF_HANDLE = 0x10;

// The entry point. `dest` is the source for calls to a source, null for calls to the manager.
uint16_t DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, uint32_t dg, uint16_t dat, uint16_t msg,
                   void* data);

// One main option of a source as its dialog shows it: the choices are the option's values as
// text (a range offers a few round values within it).
struct ScanOptionChoice {
    std::string name;   // SANE option name: "mode", "resolution", "depth", "source"
    std::string title;  // the backend's title for it
    std::vector<std::string> choices;
    std::string current;
};

struct ScanDevice {
    std::string name;  // SANE device name, as the source's product name carries it
    std::string vendor;
    std::string model;
    std::string type;
};

// The dialogs and the event pump of the windowed program. Without them (the command line,
// tests) the user-select call takes the first device and a source's dialog scans at once.
class ScanDialogs {
public:
    virtual ~ScanDialogs() = default;
    // The source selection dialog: false when cancelled, else `chosen` indexes `devices`.
    virtual bool SelectSource(const std::vector<ScanDevice>& devices, int& chosen) = 0;
    // The source's own dialog, modal: false when cancelled; `options` holds the user's values.
    virtual bool SourceDialog(const std::string& device,
                              std::vector<ScanOptionChoice>& options) = 0;
    // Lets the window system handle what is waiting (the acquisition's modal loop).
    virtual void ProcessEvents() {}
};

// Installs the dialogs (null removes them); the caller keeps ownership.
void SetScanDialogs(ScanDialogs* dialogs);
ScanDialogs* CurrentScanDialogs();

}  // namespace vx::twain
