#include "xrn5816_util_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>

#include <initializer_list>
#include <optional>

#include "app_services.h"
#include "config_menu.h"
#include "message_box.h"
#include "png_image_ctrl.h"
#include "qv_colours.h"
#include "qv_combo.h"
#include "qv_edit.h"
#include "start_up_trace.h"
#include "window_panels.h"

namespace {

constexpr int ICON_APPLICATION = 128;
constexpr int ICON_REFRESH = 129; // orange curved arrow
constexpr int ICON_WRITE = 130;   // green pencil
constexpr int ICON_FOLDER = 134;  // open yellow folder
constexpr int ICON_RESET = 1145;  // red cross

struct IconButtons {
    int icon;
    std::initializer_list<int> ids;
};

const IconButtons ICON_BUTTONS[] = {
    {ICON_REFRESH, {1099, 1007, 1010, 1032, 1018, 1080, 1013}},
    {ICON_WRITE,
     {1029, 1030, 1012, 1023, 1116, 1063, 1064, 1066, 1068, 1062, 1071, 1073, 1075, 1079, 1122, 1084, 1127, 1125,
      1123}},
    {ICON_RESET, {1142, 1143, 1144}},
    {ICON_FOLDER, {1095}},
};

const int READ_ONLY_FIELDS[] = {1001, 1002, 1003, 1004, 1005, 1006, 1008, 1026, 1028, 1088, 1089, 1090, 1091, 1092,
                                1102, 1103, 1104, 1014, 1015, 1016, 1017, 1019, 1024, 1113, 1114, 1115, 1141, 1069,
                                1076, 1077, 1081, 1083, 1085, 1086, 1087, 1101, 1129, 1130, 1131, 1096, 1098};

const int EDITABLE_FIELDS[] = {1009, 1011, 1022, 1025, 1112, 1059, 1060, 1061, 1065, 1067,
                               1070, 1072, 1074, 1078, 1121, 1082, 1124, 1126, 1128};

constexpr int FIRMWARE_VERSION_FIELD = 1006;
constexpr uint32_t FIRMWARE_VERSION_COLOUR = 0x96FF32; // green

constexpr int COM_PORT_BOX = 1100;
constexpr int REFRESH_ALL_BUTTON = 1099;
constexpr int CHANNEL_BOX = 1134;
constexpr int PORT_BOX = 1132;

struct Pictures {
    int control;
    int png;
};
const Pictures PICTURES[] = {{1093, 133}, {1094, 134}}; // the module; the maker's logo

} // namespace

Xrn5816UtilDlg::Xrn5816UtilDlg(AppServices &app) : QDialog(nullptr), m_app(app)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    if (const DlgTemplate *dlgTemplate = app.DialogTemplate(TEMPLATE_ID))
        m_units = BuildDialog(*this, *dlgTemplate, [&app](int id) { return app.Icon(id); });
    setWindowIcon(app.Icon(ICON_APPLICATION));

    // At most 255 characters of the caption are kept, as the original did.
    setWindowTitle(QStringLiteral("%1 v%2").arg(windowTitle().left(255), app.GetFileVersionText()));

    // A pulled adapter is shown as lost at once, not at the next command.
    m_app.SetPortLossHandler([this] { ShowPortLostWhileIdle(); });

    auto *about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, &Xrn5816UtilDlg::ShowAboutBox);
    qApp->installEventFilter(this);

    SetUpControls();
    if (QvCombo *box = Combo(COM_PORT_BOX)) {
        connect(box, &QComboBox::activated, this, &Xrn5816UtilDlg::OnComPortSelChange);
        connect(box, &QvCombo::UserEditedText, this, [this] { OnComPortEditChange(); });
        connect(box, &QvCombo::PopupAboutToShow, this, &Xrn5816UtilDlg::RefreshPortList);
        m_portBox = box;
        m_portBoxEdit = box->lineEdit();
    }
    m_typedPortTimer.setSingleShot(true);
    m_typedPortTimer.setInterval(TYPED_PORT_PAUSE_MS);
    connect(&m_typedPortTimer, &QTimer::timeout, this, &Xrn5816UtilDlg::TakeTypedPort);
    if (QAbstractButton *refreshAll = Button(REFRESH_ALL_BUTTON))
        connect(refreshAll, &QAbstractButton::clicked, this, [this] { RefreshAllPanels(false); });
    InstallPanels();
    m_operationalMode = MODE_NOT_KNOWN;
    ClearAllPanels();

    m_startUpTimer.setInterval(START_UP_INTERVAL_MS);
    connect(&m_startUpTimer, &QTimer::timeout, this, &Xrn5816UtilDlg::OnStartUpTimer);
    m_startUpTimer.start();
    StartUpTrace("window built");
}

Xrn5816UtilDlg::~Xrn5816UtilDlg()
{
    m_app.SetPortLossHandler({});
    qApp->removeEventFilter(this);
    // The controls are deleted after this object has stopped being a window
    // of ours; the box's text field losing the focus then must not reach it.
    if (QvCombo *box = Combo(COM_PORT_BOX))
        box->disconnect(this);
    if (m_closing)
        SetMessageBoxesQuiet(false);
}

void Xrn5816UtilDlg::InstallPanels()
{
    SetPanel(PanelId::DeviceProperties, MakeDevicePropertiesPanel(*this));
    SetPanel(PanelId::Configuration, MakeConfigurationPanel(*this));
    SetPanel(PanelId::DeviceStatus, MakeDeviceStatusPanel(*this));
    SetPanel(PanelId::Network, MakeNetworkPanel(*this));
    SetPanel(PanelId::IpTransmit, MakeIpTransmitPanel(*this));
    SetPanel(PanelId::AsiInput, MakeAsiInputPanel(*this));
    m_firmwareRow = MakeFirmwareRow(*this);
}

void Xrn5816UtilDlg::SetUpControls()
{
    for (const IconButtons &group : ICON_BUTTONS) {
        const QIcon icon = m_app.Icon(group.icon);
        for (int id : group.ids) {
            if (QAbstractButton *button = Button(id)) {
                button->setIcon(icon);
                button->setIconSize(QSize(16, 16));
            }
        }
    }
    // "Upgrade" (1097) stays a plain button with its text.

    if (QvCombo *box = Combo(COM_PORT_BOX))
        box->SetBackColour(QV_COLOUR_EDITABLE);
    for (int id : {CHANNEL_BOX, PORT_BOX}) {
        if (QvCombo *box = Combo(id)) {
            box->SetBackColour(QV_COLOUR_READ_ONLY);
            for (const char *item : {"1", "2", "3", "4"})
                box->AddString(QString::fromLatin1(item));
            box->setCurrentIndex(0);
            // Only a choice from the list changes the channel or the port; a
            // typed text would show one that the fields do not hold.
            box->lineEdit()->setReadOnly(true);
        }
    }
    m_selectedChannel = 0;
    m_selectedPort = 0;

    for (int id : READ_ONLY_FIELDS) {
        if (QvEdit *field = Edit(id))
            field->SetReadOnly(true);
    }
    if (QvEdit *field = Edit(FIRMWARE_VERSION_FIELD))
        field->SetBackColour(FIRMWARE_VERSION_COLOUR);
    for (int id : EDITABLE_FIELDS) {
        if (QvEdit *field = Edit(id)) {
            field->SetReadOnly(false);
            field->SetChangeMarking();
        }
    }

    for (const Pictures &picture : PICTURES) {
        if (PngImageCtrl *control = Picture(picture.control))
            control->LoadFromResource(picture.png);
    }
}

QvEdit *Xrn5816UtilDlg::Edit(int id) const
{
    return findChild<QvEdit *>(DlgControlName(id), Qt::FindDirectChildrenOnly);
}

QvCombo *Xrn5816UtilDlg::Combo(int id) const
{
    return findChild<QvCombo *>(DlgControlName(id), Qt::FindDirectChildrenOnly);
}

QAbstractButton *Xrn5816UtilDlg::Button(int id) const
{
    return findChild<QAbstractButton *>(DlgControlName(id), Qt::FindDirectChildrenOnly);
}

PngImageCtrl *Xrn5816UtilDlg::Picture(int id) const
{
    return findChild<PngImageCtrl *>(DlgControlName(id), Qt::FindDirectChildrenOnly);
}

void Xrn5816UtilDlg::SetPanel(PanelId id, std::unique_ptr<WindowPanel> panel)
{
    m_panels[static_cast<size_t>(id)] = std::move(panel);
}

WindowPanel *Xrn5816UtilDlg::Panel(PanelId id) const
{
    return m_panels[static_cast<size_t>(id)].get();
}

void Xrn5816UtilDlg::ClearAllPanels()
{
    for (PanelId id : CLEAR_ORDER) {
        if (WindowPanel *panel = Panel(id))
            panel->Clear();
    }
}

void Xrn5816UtilDlg::SetBusy(bool busy)
{
    if (busy) {
        m_busy = true;
        return;
    }
    if (m_busyHolds > 0)
        return;
    if (!m_closing && PortLost())
        ShowPortLost();
    m_busy = false;
}

void Xrn5816UtilDlg::RefreshAllPanels(bool forced)
{
    if (!forced) {
        if (m_busy)
            return;
        m_busy = true;
    }
    // A panel whose read fails gives the flag up before its box; the hold
    // keeps it until the last panel has been read, so that no command starts
    // inside the refresh. Every failure still gets its box, except after the
    // port has vanished: the remaining panels would only fail on it again.
    ++m_busyHolds;
    {
        std::optional<QvEdit::PutOffTexts> putOff;
        if (m_app.PutsOffFieldTexts())
            putOff.emplace();
        for (PanelId id : REFRESH_ORDER) {
            if (m_closing || PortLost())
                break;
            if (WindowPanel *panel = Panel(id))
                panel->Refresh();
        }
    }
    --m_busyHolds;
    if (!forced)
        SetBusy(false);
}

QMenu *Xrn5816UtilDlg::CreateWindowMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->addAction(tr("Mi&nimize"), this, &QWidget::showMinimized);
    menu->addAction(tr("&Close"), this, &QWidget::close);
    const bool configEnabled = ConfigMenuEnabled(*this);
    // The two commands exchange with the module, which lets the window's
    // events run: started from the menu's own click they would delete the
    // menu (it goes when closed) while its click is still being handled.
    // They start once that click is over, if the window is still free then.
    auto addCommand = [&](const QString &text, void (*command)(Xrn5816UtilDlg &)) {
        QAction *action = menu->addAction(text);
        action->setEnabled(configEnabled);
        connect(
            action, &QAction::triggered, this,
            [this, command] {
                if (ConfigMenuEnabled(*this) && !m_closing)
                    command(*this);
            },
            Qt::QueuedConnection);
    };
    addCommand(tr("&Save configuration…"), SaveConfiguration);
    addCommand(tr("&Load configuration…"), LoadConfiguration);
    const QString aboutText = m_app.LoadString(ABOUT_STRING_ID);
    if (!aboutText.isEmpty()) {
        menu->addSeparator();
        menu->addAction(aboutText, this, &Xrn5816UtilDlg::ShowAboutBox);
    }
    return menu;
}

void Xrn5816UtilDlg::ShowAboutBox()
{
    // A box run to its end here would hold the running exchange until the
    // user closes it.
    if (m_busy)
        m_app.OpenAboutBox(this);
    else
        m_app.RunAboutBox(this);
}

void Xrn5816UtilDlg::OnStartUpTimer()
{
    if (m_busy)
        return;
    m_busy = true;
    m_startUpTimer.stop();
    StartUpTrace("start-up timer");
    StartUpStep();
    SetBusy(false);
}

void Xrn5816UtilDlg::accept() {}

void Xrn5816UtilDlg::reject()
{
    if (!m_busy) {
        QDialog::reject();
        return;
    }
    if (m_closing)
        return;
    if (m_uploading)
        AskBeforeClosingUpload();
    else
        CloseWhileBusy();
}

void Xrn5816UtilDlg::SetUploading(bool uploading)
{
    m_uploading = uploading;
    // Closed as by Esc: answered No, the window stays.
    if (!uploading && m_closeQuestion && m_closeQuestion->isVisible())
        m_closeQuestion->close();
}

void Xrn5816UtilDlg::AskBeforeClosingUpload()
{
    if (m_closeQuestion) {
        m_closeQuestion->raise();
        return;
    }
    // Asked without waiting for the answer: the upload goes on meanwhile.
    auto *question =
        new QMessageBox(QMessageBox::Question, QCoreApplication::applicationName(),
                        QString::fromLatin1(CLOSE_DURING_UPLOAD_TEXT), QMessageBox::Yes | QMessageBox::No, this);
    question->setDefaultButton(QMessageBox::No);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question] {
        if (question->standardButton(question->clickedButton()) != QMessageBox::Yes)
            return;
        if (m_busy)
            CloseWhileBusy();
        else
            QDialog::reject();
    });
    m_closeQuestion = question;
    question->open();
}

void Xrn5816UtilDlg::CloseWhileBusy()
{
    m_closing = true;
    m_startUpTimer.stop();
    m_typedPortTimer.stop();
    SetMessageBoxesQuiet(true);
    m_app.AbandonExchanges();
    // Hides the window; the program's modal loop ends once the running
    // command has returned.
    QDialog::reject();
}

void Xrn5816UtilDlg::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = CreateWindowMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool Xrn5816UtilDlg::eventFilter(QObject *watched, QEvent *event)
{
    // Esc and Enter neither close the window nor press a button nor reach a
    // field: a value is written only by its write button.
    // The box has the focus and hands keys and focus changes to its text
    // field itself, unseen here: both count as the box.
    const bool inPortBox = watched != nullptr && (watched == m_portBoxEdit || watched == m_portBox);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget != nullptr && (widget == this || isAncestorOf(widget))) {
                // Enter in the COM-port box takes the name typed so far, or
                // the name it holds: a port that is not open (it did not
                // open, or was lost) is tried again; the port in use is left
                // as it is.
                if (inPortBox && key != Qt::Key_Escape) {
                    m_typedPortPending = true;
                    TakeTypedPort();
                }
                return true;
            }
        }
    } else if (event->type() == QEvent::FocusOut && inPortBox &&
               static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
        // Leaving the box takes it too; opening its own list does not.
        TakeTypedPort();
    }
    return QDialog::eventFilter(watched, event);
}
