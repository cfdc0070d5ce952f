#pragma once

#include <QFileDialog>
#include <QImage>
#include <QStringList>
#include <array>
#include <functional>

class QLabel;

namespace vx::wizard {

// One entry of the open dialog's filter: the description shown and the patterns, separated by
// semicolons.
struct ImageFilterEntry {
    const char* description;
    const char* patterns;
};

// The 22 entries, in the order the dialog lists them; the first is selected when it opens.
extern const std::array<ImageFilterEntry, 22> kImageFilters;

// The entry in the form the file dialog takes: the description as it stands, then the patterns
// separated by blanks in the trailing parentheses the dialog reads and hides. Patterns are given
// in lower and upper case, since file names here are case-sensitive; "*.*" means every file.
QString DialogNameFilter(const ImageFilterEntry& entry);

// Lets the detail view of one of Qt's own file dialogs show its columns whole.
void ShowWholeColumns(QFileDialog& dialog);

// Reads a file for the preview pane; a null image when it cannot be shown.
using PreviewLoader = std::function<QImage(const QString& file_name)>;

// The open dialog for image files: several files at once, the image filter list, and a preview
// pane that shows the current file as our loader reads it.
class OpenImageDialog : public QFileDialog {
    Q_OBJECT
public:
    OpenImageDialog(QWidget* parent, PreviewLoader loader);

    QLabel* PreviewPane() const { return preview_; }

    // Shows the preview of a file now (also run whenever the current file changes).
    void UpdatePreview(const QString& file_name);

private:
    PreviewLoader loader_;
    QLabel* preview_ = nullptr;
};

}  // namespace vx::wizard
