/*
 * Builds the open dialog for image files on Qt's own widget-based file dialog, adding a filter
 * list, a preview pane and wider detail columns. DialogNameFilter turns each entry of the 22-entry
 * table into the "description (patterns)" form the dialog parses, adding upper-case copies of the
 * patterns, and the constructor runs it over every entry and selects the first. The preview is fed
 * by the caller's loader each time the current file changes. It shows the scaled image, a "cannot
 * read" text for a file the loader rejects, or nothing for folders.
 */
#include "app/wizard/image_dialog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>

namespace vx::wizard {
namespace {

// Side in pixels of the square preview label; images are scaled to 4 pixels less on each axis,
// 156x156.
constexpr int kPreviewSize = 160;

}  // namespace

// Entries wrapped in QT_TRANSLATE_NOOP are only marked for extraction under the "OpenImageDialog"
// context. DialogNameFilter translates every description under that same context, so the two must
// stay equal. Unmarked descriptions pass through translate unchanged.
const std::array<ImageFilterEntry, 22> kImageFilters{{
    {QT_TRANSLATE_NOOP(
         "OpenImageDialog",
         "一般图像文件 "
         "(*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*."
         "j2k;*.dcx;*.crw;*.avi;*.mpg;*.wmv)"),
     "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;"
     "*.dcx;*.crw;*.avi;*.mpg;*.wmv"},
    {QT_TRANSLATE_NOOP("OpenImageDialog", "所有文件 (*.*)"), "*.*"},
    {"TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)", "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"},
    {"CompuServe Bitmap (*.gif)", "*.gif"},
    {"JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)", "*.jpg;*.jpeg;*.jpe;*.jif"},
    {"PaintBrush (*.pcx)", "*.pcx"},
    {"Windows Bitmap (*.bmp;*.dib;*.rle)", "*.bmp;*.dib;*.rle"},
    {"Windows Icon (*.ico)", "*.ico"},
    {"Windows Cursor (*.cur)", "*.cur"},
    {"Portable Network Graphics (*.png)", "*.png"},
    {"Windows Metafile (*.wmf)", "*.wmf"},
    {"Enhanced Windows Metafile (*.emf)", "*.emf"},
    {"Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)",
     "*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"},
    {"Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)", "*.pxm;*.ppm;*.pgm;*.pbm"},
    {"Wireless Bitmap (*.wbmp)", "*.wbmp"},
    {"JPEG2000 (*.jp2)", "*.jp2"},
    {"JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)", "*.j2k;*.jpc;*.j2c"},
    {"Multipage PCX (*.dcx)", "*.dcx"},
    {"Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr)",
     "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr"},
    {QT_TRANSLATE_NOOP("OpenImageDialog", "Windows视频 (*.avi)"), "*.avi"},
    {"Mpeg (*.mpeg;*.mpg)", "*.mpeg;*.mpg"},
    {"Windows Media Video (*.wmv)", "*.wmv"},
}};

QString DialogNameFilter(const ImageFilterEntry& entry) {
    QStringList patterns;
    for (const QString& pattern :
         QString::fromUtf8(entry.patterns).split(u';', Qt::SkipEmptyParts)) {
        // In Qt's wildcard matching "*.*" needs a dot in the name, so the "all files" entry
        // becomes "*", which matches names without an extension too.
        if (pattern == QStringLiteral("*.*")) {
            patterns << QStringLiteral("*");
            continue;
        }
        patterns << pattern;
        // Example: "*.tif" yields "*.tif *.TIF". A pattern with no lower-case letters, such as
        // "*", is not duplicated.
        if (pattern.toUpper() != pattern) {
            patterns << pattern.toUpper();
        }
    }
    // Example: the PCX entry becomes "PaintBrush (*.pcx) (*.pcx *.PCX)". With
    // HideNameFilterDetails the dialog drops the last parenthesised group, so the user sees
    // "PaintBrush (*.pcx)".
    return QCoreApplication::translate("OpenImageDialog", entry.description) +
           QStringLiteral(" (") + patterns.join(u' ') + u')';
}

OpenImageDialog::OpenImageDialog(QWidget* parent, PreviewLoader loader)
    : QFileDialog(parent), loader_(std::move(loader)) {
    setObjectName(QStringLiteral("OpenImageDialog2"));
    // The preview pane lives inside the dialog, which only Qt's own dialog allows.
    setOption(QFileDialog::DontUseNativeDialog);
    // The descriptions already list their patterns; the blank-separated copy stays hidden.
    setOption(QFileDialog::HideNameFilterDetails);
    // ExistingFiles lets the user pick several files, each of which must already exist.
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);

    QStringList filters;
    for (const ImageFilterEntry& entry : kImageFilters) {
        filters << DialogNameFilter(entry);
    }
    setNameFilters(filters);
    selectNameFilter(filters.front());

    preview_ = new QLabel(this);
    preview_->setObjectName(QStringLiteral("PreviewPane"));
    preview_->setFixedSize(kPreviewSize, kPreviewSize);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setFrameShape(QFrame::StyledPanel);
    // The pane goes on row 1 in a new column to the right of the grid's columns. If the layout is
    // not a grid, the label is created but never placed.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(preview_, 1, grid->columnCount(), 1, 1, Qt::AlignTop);
    }
    // The preview follows the highlighted entry as the user moves through the list, before
    // anything is accepted.
    connect(this, &QFileDialog::currentChanged, this, &OpenImageDialog::UpdatePreview);
    // Large enough that the name, size, type and date columns and the preview all show.
    resize(900, 560);
    ShowWholeColumns(*this);
}

void ShowWholeColumns(QFileDialog& dialog) {
    // Qt's own dialog: its detail view keeps fixed column widths that cut sizes, types and
    // dates short; let those fit their contents and the name take the rest.
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    // No child named "treeView" leaves the columns as they are.
    if (tree == nullptr) {
        return;
    }
    QHeaderView* header = tree->header();
    // With stretch-last off, the date column keeps its content width and section 0, the name,
    // takes whatever width is left.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

void OpenImageDialog::UpdatePreview(const QString& file_name) {
    // A missing loader is treated like an unreadable file.
    QImage image = loader_ ? loader_(file_name) : QImage();
    if (image.isNull()) {
        preview_->clear();
        // A folder or nothing shows nothing; a file we cannot read says so.
        if (QFileInfo(file_name).isFile()) {
            // Word wrap lets the message break inside the 160-pixel label.
            preview_->setWordWrap(true);
            preview_->setText(QCoreApplication::translate("OpenImageDialog", "无法读取此文件"));
        }
        return;
    }
    // Example: an 800x400 image becomes 156x78; the 4-pixel margin leaves room for the frame.
    preview_->setPixmap(QPixmap::fromImage(image.scaled(
        preview_->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

}  // namespace vx::wizard
