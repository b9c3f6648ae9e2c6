#include "firmware_row.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "app_services.h"
#include "comm_error.h"
#include "message_box.h"
#include "path_compaction.h"
#include "qv_edit.h"
#include "temp_string.h"
#include "window_panels.h"
#include "xrn5816_util_dlg.h"
#include "xrn_firmware_image.h"
#include "xrn_catalogue.h"
#include "xrn_handler.h"
#include "xrn_upgrade.h"

namespace {

constexpr int SELECT_BUTTON = 1095;
constexpr int PATH_FIELD = 1096;
constexpr int UPGRADE_BUTTON = 1097;
constexpr int PARTS_FIELD = 1098;

FirmwareFileDialogFunction &FileDialogFunction()
{
    static FirmwareFileDialogFunction function;
    return function;
}

// The engine's data source and progress report are plain functions without a
// context of ours: they reach the stream and the status line of the upgrade
// under way through these, which are set only while it runs.
XrnFirmwareImage *s_firmwareImage = nullptr;
QvEdit *s_statusLine = nullptr;

XrnResult ReadFirmware(uint8_t *buffer, int32_t count)
{
    return s_firmwareImage ? s_firmwareImage->ReadPart(buffer, count) : XRN_E_UPG_FILE_ERROR;
}

// The engine lets the window repaint right after each report.
void ReportProgress(void *, int32_t phase, int8_t percent)
{
    if (s_statusLine)
        s_statusLine->SetValueText(TempString("Firmware upgrade current phase: %s, current progress: %d",
                                              XrnUpgPhaseName(phase), int(percent)));
}

std::string LocalPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The size of the file at `path`, as the position at its end; -1 when it
// cannot be opened or is no regular file (a pipe is not opened: that would
// wait for a writer).
long long FileSize(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return -1;
    std::ifstream file(LocalPath(path), std::ios::binary | std::ios::ate);
    if (!file.is_open())
        return -1;
    return static_cast<long long>(file.tellg());
}

class FirmwareRow : public QObject
{
  public:
    explicit FirmwareRow(Xrn5816UtilDlg &dlg) : m_dlg(dlg)
    {
        if (QAbstractButton *button = dlg.Button(SELECT_BUTTON))
            connect(button, &QAbstractButton::clicked, this, &FirmwareRow::OnSelect);
        if (QAbstractButton *button = dlg.Button(UPGRADE_BUTTON))
            connect(button, &QAbstractButton::clicked, this, &FirmwareRow::OnUpgrade);
    }

  private:
    // Not under the busy flag: during an upload it changes only the chosen
    // path and its two fields; the upload goes on from the stream it opened.
    // A dialog run to its end here would hold the running exchange, and with
    // it the upload, until it closes: while busy it is opened without
    // waiting, and the choice is taken when the user makes it.
    void OnSelect()
    {
        const FirmwareFileDialogFunction &replacement = FileDialogFunction();
        if (!replacement && m_dlg.IsBusy())
            return OpenFileDialog();
        TakeChosenPath(replacement ? replacement(&m_dlg) : RunFirmwareFileDialog(&m_dlg));
    }

    void OpenFileDialog()
    {
        if (m_openDialog) {
            m_openDialog->raise();
            m_openDialog->activateWindow();
            return;
        }
        auto *dialog = new QFileDialog(&m_dlg);
        SetUpFirmwareFileDialog(*dialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this, &FirmwareRow::TakeChosenPath);
        connect(dialog, &QDialog::rejected, this, [this] { TakeChosenPath(QString()); });
        m_openDialog = dialog;
        dialog->open();
    }

    // The path chosen with Select (empty: cancelled) and its two fields.
    void TakeChosenPath(const QString &path)
    {
        AppServices &app = m_dlg.App();
        QvEdit *pathField = m_dlg.Edit(PATH_FIELD);
        if (path.isEmpty()) {
            app.SetFirmwarePath(QString());
            if (pathField)
                pathField->SetValueText(QString());
            // No file, no parts: the count of the file before is not left.
            if (QvEdit *partsField = m_dlg.Edit(PARTS_FIELD))
                partsField->SetValueText(QString());
            return;
        }
        app.SetFirmwarePath(path);
        if (pathField)
            pathField->SetValueText(CompactPath(path));
        const long long parts = (FileSize(path) + XRN_UPG_PART_SIZE - 1) / XRN_UPG_PART_SIZE;
        if (QvEdit *partsField = m_dlg.Edit(PARTS_FIELD))
            partsField->SetValueText(TempString("%lld", parts));
    }

    void OnUpgrade()
    {
        if (m_dlg.IsBusy())
            return;
        m_dlg.SetBusy(true);
        AppServices &app = m_dlg.App();
        const QString path = app.FirmwarePath();
        if (path.isEmpty()) {
            m_dlg.SetBusy(false);
            ShowMessageBox(QStringLiteral("Please specify a new firmware file first"));
            return;
        }

        std::ifstream &stream = app.FirmwareStream();
        stream.clear();
        // Only a regular file holds an image: opening a pipe would wait for a
        // writer with the window frozen, and a folder or a device has no size
        // to upload.
        if (QFileInfo(path).isFile())
            stream.open(LocalPath(path), std::ios::binary);
        if (!stream.is_open()) {
            stream.clear();
            const QString text = QStringLiteral("Error opening '%1'").arg(path);
            SetStatus(text);
            m_dlg.SetBusy(false);
            ShowMessageBox(text);
            return;
        }
        stream.seekg(0, std::ios::end);
        const std::streamoff end = stream.tellg();
        stream.seekg(0, std::ios::beg);
        const std::streamoff size = end - stream.tellg();

        // An image too large for the engine's 32-bit size must not wrap into
        // a small one: the largest size stands for it, which the engine
        // refuses as too many parts.
        const auto fileSize = static_cast<int32_t>(std::clamp<std::streamoff>(size, -1, INT32_MAX));
        // The image is read whole before its first part goes out: the module
        // gets the file as it is now, also when it is rewritten meanwhile.
        // One the engine refuses (empty, too many parts) is not read.
        // The window stays alive while a large file is read from a slow
        // place: it shows how far the read has come, and a close ends it.
        const auto readingOn = [this, &app, size](int64_t done) {
            SetStatus(QStringLiteral("Reading the firmware file: %1 %").arg(done * 100 / size));
            app.PumpPendingMessages();
            return !m_dlg.IsClosing();
        };
        XrnFirmwareImage image;
        if (size > 0 && size <= std::streamoff(XRN_UPG_MAX_PARTS) * XRN_UPG_PART_SIZE &&
            !image.Load(stream, size, readingOn)) {
            CloseStream(stream);
            if (m_dlg.IsClosing()) {
                m_dlg.SetBusy(false);
                return;
            }
            const QString text =
                QStringLiteral("Error reading '%1': it could not be read whole, or it changed while it was read")
                    .arg(path);
            SetStatus(text);
            m_dlg.SetBusy(false);
            ShowMessageBox(text);
            return;
        }
        s_firmwareImage = &image;
        s_statusLine = m_dlg.StatusLine();
        XrnInstallUpgradeFunctions(ReadFirmware, ReportProgress);
        // Closing the window asks first while this runs.
        m_dlg.SetUploading(true);
        const XrnResult result = XrnUpgradeFirmware(fileSize);
        m_dlg.SetUploading(false);
        s_firmwareImage = nullptr;
        s_statusLine = nullptr;

        if (result != XRN_OK) {
            SetStatus(QStringLiteral("Error while upgrading firmware"));
            app.PumpPendingMessages();
            CloseStream(stream);
            m_dlg.SetBusy(false);
            ReportCommError(result);
            return;
        }
        SetStatus(QStringLiteral("Firmware uploaded"));
        app.PumpPendingMessages();
        CloseStream(stream);
        // The module runs its old firmware still: the status line says why,
        // the window is free again, and a box says so too.
        const auto notRestarted = [this](const QString &status, const QString &box) {
            SetStatus(status);
            m_dlg.SetBusy(false);
            ShowMessageBox(box);
        };
        // Where the upload ends with the Reboot write: a module that refuses
        // it says so at once, does not restart, and runs its old firmware.
        if (XrnUpgradeEndedWithReboot()) {
            // A Reboot write that could not be sent (the port vanished)
            // restarts nothing, whatever the port does afterwards.
            if (const XrnResult unsent = XrnUpgradeRebootResult(); unsent != XRN_OK)
                return notRestarted(QStringLiteral("Firmware uploaded; the Reboot write could not be sent"),
                                    CommErrorText(unsent));
            const XrnRequest &last = XrnHandler.request;
            const XrnResult refusal =
                XrnAwaitRefusal(last.category, last.setting, XrnCategoryTimeout(last.category));
            if (refusal != XRN_OK)
                return notRestarted(QStringLiteral("Firmware uploaded; the module refused the Reboot write"),
                                    CommErrorText(refusal));
        }
        if (m_dlg.RebootAndReconnect() == Xrn5816UtilDlg::RestartOutcome::NotRestarted) {
            const QString text = QStringLiteral("Firmware uploaded; the module did not restart");
            return notRestarted(text, text + QStringLiteral(": it answered at once after the Reboot write. Its new "
                                                            "firmware runs once it restarts (Reboot)."));
        }
        m_dlg.SetBusy(false);
    }

    void SetStatus(const QString &text)
    {
        if (QvEdit *status = m_dlg.StatusLine())
            status->SetValueText(text);
    }

    static void CloseStream(std::ifstream &stream)
    {
        stream.close();
        stream.clear();
    }

    Xrn5816UtilDlg &m_dlg;
    QPointer<QFileDialog> m_openDialog; // opened while busy, until closed
};

} // namespace

void SetUpFirmwareFileDialog(QFileDialog &dialog)
{
    dialog.setWindowTitle(QStringLiteral("Open firmware file"));
    dialog.setNameFilters({QStringLiteral("Firmware files (*.xrn)"), QStringLiteral("All files (*)")});
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setSizeGripEnabled(true);
}

QString RunFirmwareFileDialog(QWidget *parent)
{
    QFileDialog dialog(parent);
    SetUpFirmwareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

FirmwareFileDialogFunction SetFirmwareFileDialogFunction(FirmwareFileDialogFunction replacement)
{
    FirmwareFileDialogFunction previous = std::move(FileDialogFunction());
    FileDialogFunction() = std::move(replacement);
    return previous;
}

std::unique_ptr<QObject> MakeFirmwareRow(Xrn5816UtilDlg &dlg)
{
    return std::make_unique<FirmwareRow>(dlg);
}
