#pragma once

#include <string>

// The output file of a run while it is being written.
namespace vx::batch {

// A uniquely named temporary file beside the chosen output name, which the document is written
// to and which Commit renames into place. Until then an existing file of that name keeps its
// bytes; a pending output that is dropped without Commit removes its temporary file, so an
// abandoned document leaves nothing behind.
class PendingOutput {
public:
    // Raises EVxFileCreateError ("Cannot create file "name". reason") when the name is empty or a
    // folder, or when no file can be created beside it.
    explicit PendingOutput(const std::string& output);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::string& Output() const { return output_; }
    const std::string& TemporaryName() const { return temporary_; }
    // Moves the finished file to the output name; raises EVxFileCreateError when it cannot.
    void Commit();

private:
    std::string output_;
    std::string temporary_;
};

}  // namespace vx::batch
