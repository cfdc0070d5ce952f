/*
 * Shows the scanner dialogs with Qt widgets and returns the user's answers through the reference
 * arguments. SelectSource lists one row per device and SourceDialog shows one combo box per
 * option. Both run modally through Run, which first queues the OnShow hook so a test can act on
 * the open dialog. Results are written only when the dialog is accepted.
 */
#include "platform/scan_dialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vx::platform {
namespace {

// The zero-delay timer fires only after exec() has started the dialog's own loop, so on_show acts
// on a running dialog; with the dialog as context, the call is dropped if the dialog is gone.
bool Run(QDialog& dialog, const std::function<void(QWidget*)>& on_show) {
    if (on_show) {
        QTimer::singleShot(0, &dialog, [&dialog, on_show] { on_show(&dialog); });
    }
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

bool QtScanDialogs::SelectSource(const std::vector<twain::ScanDevice>& devices, int& chosen) {
    QDialog dialog(parent_);
    dialog.setObjectName(QStringLiteral("SelectSourceDialog"));
    dialog.setWindowTitle(QStringLiteral("Select Source"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("Sources"));
    for (const twain::ScanDevice& device : devices) {
        // Rows keep the order of devices, so a row index is an index into devices.
        list->addItem(
            QString::fromStdString(device.vendor + " " + device.model + " (" + device.name + ")"));
    }
    // With no devices there is no row and currentRow() stays -1, which the check below turns into
    // false, leaving chosen untouched.
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    if (!Run(dialog, OnShow) || list->currentRow() < 0) {
        return false;
    }
    chosen = list->currentRow();
    return true;
}

bool QtScanDialogs::SourceDialog(const std::string& device,
                                 std::vector<twain::ScanOptionChoice>& options) {
    QDialog dialog(parent_);
    dialog.setObjectName(QStringLiteral("SourceDialog"));
    dialog.setWindowTitle(QString::fromStdString(device));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    std::vector<QComboBox*> boxes;
    for (const twain::ScanOptionChoice& option : options) {
        auto* box = new QComboBox(&dialog);
        box->setObjectName(QString::fromStdString(option.name));
        for (const std::string& choice : option.choices) {
            box->addItem(QString::fromStdString(choice));
        }
        // A value not among the choices changes nothing, so the box keeps its first item, and an
        // accepted dialog writes that item back.
        box->setCurrentText(QString::fromStdString(option.current));
        form->addRow(QString::fromStdString(option.title), box);
        boxes.push_back(box);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    QPushButton* scan = buttons->addButton(QStringLiteral("Scan"), QDialogButtonBox::AcceptRole);
    scan->setObjectName(QStringLiteral("Scan"));
    scan->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (!Run(dialog, OnShow)) {
        return false;
    }
    // One box was pushed per option in order, so boxes[i] belongs to options[i].
    for (size_t i = 0; i < options.size(); ++i) {
        options[i].current = boxes[i]->currentText().toStdString();
    }
    return true;
}

void QtScanDialogs::ProcessEvents() { QCoreApplication::processEvents(); }

}  // namespace vx::platform
