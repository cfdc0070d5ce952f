#pragma once

#include <cstdint>
#include <functional>

namespace vx {

class TImageIO;

// The progress and failure convention every reader, codec and writer follows. The caller builds
// one record per operation. A worker reports progress through Report, checks Aborted between work
// units and stops when it is set, and marks unusable data with SetAborted and returns.
struct ProgressRec {
    using Procedure = std::function<void(TImageIO* sender, int percent)>;

    explicit ProgressRec(bool& abort_flag) : aborting(&abort_flag) {}

    Procedure proc;              // may be empty
    TImageIO* sender = nullptr;  // passed through to proc
    int current = 0;             // work fields free for the worker's use
    int total = 0;
    double percent_step = 0.0;  // 100 / the worker's number of work units
    double second_step = 0.0;
    bool* aborting;  // the IO component's Aborted flag; never null

    bool Aborted() const { return *aborting; }
    void SetAborted() const { *aborting = true; }
    bool HasProc() const { return static_cast<bool>(proc); }
    void Report(int percent) const {
        if (proc) {
            proc(sender, percent);
        }
    }
    // Reports Trunc(units * percent_step).
    void ReportUnits(int64_t units) const {
        if (proc) {
            proc(sender, static_cast<int>(static_cast<double>(units) * percent_step));
        }
    }
};

}  // namespace vx
