#pragma once

#include <sys/types.h>

#include <string>

#include "platform/system.h"

// The output file of a run while it is being written.
namespace vx::batch {

// The file a document is written to before it takes the output name. Until Commit an existing
// file of that name keeps its bytes; a pending output dropped without Commit leaves nothing
// behind.
//
// Where the file system allows, the document goes to an unnamed file in the output's folder,
// which Commit links into place: a run that is killed, or stopped by the file size limit or a
// power cut, leaves no partial or hidden file. Elsewhere it goes to a uniquely named hidden file
// beside the output, which a terminating signal removes (see platform::TSignalCleanup).
//
// An output that is a symbolic link is written through: the file the link names is replaced and
// the link stays. The new file takes the mode, owner and group of the file it replaces (owner and
// group where the process may set them); a new file gets 0666 less the umask.
class PendingOutput {
public:
    // Raises EVxFileCreateError ("Cannot create file "name". reason") when the name is empty or a
    // folder, or when no file can be created beside it. `unnamed` false always uses a named
    // temporary file.
    explicit PendingOutput(const std::string& output, bool unnamed = true);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::string& Output() const { return output_; }
    // The file that Commit replaces: the output, or the file its chain of links ends at.
    const std::string& Target() const { return target_; }
    // The name the document is written under (for an unnamed file, its /proc/self/fd entry).
    const std::string& TemporaryName() const { return temporary_; }
    bool Unnamed() const { return unnamed_; }
    // Moves the finished file to the target; raises EVxFileCreateError when it cannot.
    void Commit();

private:
    void Discard();

    std::string output_;
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool unnamed_ = false;
    platform::TSignalCleanup cleanup_;
};

// The file that writing to `output` replaces: `output` itself, or where its chain of symbolic
// links ends (relative links are taken from the folder of the link). Empty with `error` set when
// the links loop or cannot be read.
std::string ResolveOutputLinks(const std::string& output, std::string& error);

}  // namespace vx::batch
