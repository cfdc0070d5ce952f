/*
 * Keeps at most one reader state and hands it back only while the file name, size, modification
 * time in nanoseconds and format all match those stored. Any change drops the state and stores the
 * new key, and an unreadable size or time clears the slot.
 */
#include "frontend/reader_state_slot.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace vx {

std::unique_ptr<ReaderState>* ReaderStateSlot::For(const std::string& file_name, int format) {
    namespace fs = std::filesystem;
    std::error_code error;
    const uintmax_t size = fs::file_size(file_name, error);
    fs::file_time_type modified;
    // The time is read only if the size was, so one error code covers both calls.
    if (!error) {
        modified = fs::last_write_time(file_name, error);
    }
    if (error) {
        Reset();
        return nullptr;
    }
    const int64_t modified_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    if (file_name != name_ || static_cast<int64_t>(size) != size_ || modified_ns != modified_ns_ ||
        format != format_) {
        state_.reset();
        name_ = file_name;
        size_ = static_cast<int64_t>(size);
        modified_ns_ = modified_ns;
        format_ = format;
    }
    return &state_;
}

void ReaderStateSlot::Reset() {
    state_.reset();
    name_.clear();
    size_ = -1;
    modified_ns_ = 0;
    format_ = fmtUnknown;
}

}  // namespace vx
