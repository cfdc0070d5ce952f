#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/image_format.h"
#include "io/reader.h"

namespace vx {

// The one reader state an IO component keeps, with the file it belongs to. A reader may keep
// state between loads of one file (the GIF reader keeps the screen composed so far); the slot
// hands that state back only for the same file, told by its name, size, modification time and
// the format it is read as, and starts afresh for any other.
class ReaderStateSlot {
public:
    // The state for a load of `file_name` as `format`: the kept one when the file is the one it
    // belongs to, else an empty one (the kept state is dropped). Null, with nothing kept, when
    // the file's size or modification time cannot be read.
    std::unique_ptr<ReaderState>* For(const std::string& file_name, int format);
    void Reset();

private:
    std::string name_;
    int64_t size_ = -1;
    int64_t modified_ns_ = 0;
    int format_ = fmtUnknown;
    std::unique_ptr<ReaderState> state_;
};

}  // namespace vx
