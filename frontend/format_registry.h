#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "io/image_format.h"
#include "io/progress.h"
#include "io/stream.h"

namespace vx {

class TVxBitmap;
class TIOParams;

using FormatReadProc = std::function<void(TStream& stream, TVxBitmap& image, TIOParams& params,
                                          bool preview, ProgressRec& progress)>;
using FormatWriteProc = std::function<void(TStream& stream, TVxBitmap& image, TIOParams& params,
                                           ProgressRec& progress)>;
using FormatTestProc = std::function<bool(TStream& stream)>;

// One entry of the format registry.
struct FormatInfo {
    int Id = fmtUnknown;
    std::string Description;  // at most 80 characters
    std::string Extensions;   // capitals without dot, separated by ";"; at most 80 characters
    bool Native = false;      // the loading front end has a built-in loader for the id
    uint16_t DialogPages = 0;
    FormatReadProc ReadProc;  // empty for none
    FormatWriteProc WriteProc;
    FormatTestProc TestProc;
};

// The ordered list of known formats. The built-in entries are made at construction in the
// order 1..12, 16, 13, 14, 17, 18, 19, 20, 24; their procedures are placeholders (read and write
// do nothing, test answers false) because built-in formats go through the front end's dispatch.
class FormatRegistry {
public:
    FormatRegistry();

    // The program's registry, built on first use.
    static FormatRegistry& Instance();

    const std::vector<FormatInfo>& Entries() const { return entries_; }
    // The first entry with the id, or null.
    const FormatInfo* FindById(int id) const;
    // The first entry whose extension list holds the extension (leading dot optional, any case).
    const FormatInfo* FindByExtension(std::string_view extension) const;
    int ExtensionCount(int id) const;
    // The n-th extension (from 0) of the id; empty when there is none.
    std::string Extension(int id, int n) const;

    // Adds a copy of the record at the end (descriptions and extensions are cut to 80 characters).
    void Register(FormatInfo info);
    // Removes every entry with the id.
    void Unregister(int id);

private:
    std::vector<FormatInfo> entries_;
};

// The content test: the format the stream's bytes show, trying the signatures in a fixed order.
// The stream position is left where it was; any error gives fmtUnknown.
int DetectFileFormat(TStream& stream);

// The content test on a file, combined with its extension (see the implementation for the rules
// that reconcile the two when check_extension is set). Never raises.
int DetectFileFormat(const std::string& file_name, bool check_extension);

// The extension of a file name with its dot ("x/a.tif" gives ".tif"); empty when there is none.
std::string ExtractFileExt(std::string_view file_name);

}  // namespace vx
