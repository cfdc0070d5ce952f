#pragma once

// The scanner dialogs of the windowed program: the source selection dialog lists the devices,
// and a source's own dialog shows its main options with a scan and a cancel button. While one is
// open the source manager waits in Qt's event loop.

#include <functional>
#include <string>
#include <vector>

#include "platform/twain_dsm.h"

class QWidget;

namespace vx::platform {

class QtScanDialogs final : public twain::ScanDialogs {
public:
    explicit QtScanDialogs(QWidget* parent = nullptr) : parent_(parent) {}

    bool SelectSource(const std::vector<twain::ScanDevice>& devices, int& chosen) override;
    bool SourceDialog(const std::string& device,
                      std::vector<twain::ScanOptionChoice>& options) override;
    void ProcessEvents() override;

    // Tests answer in place of the user: called with the open dialog before it runs.
    std::function<void(QWidget* dialog)> OnShow;

private:
    QWidget* parent_;
};

}  // namespace vx::platform
