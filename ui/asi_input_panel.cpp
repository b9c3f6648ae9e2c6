// "Cat 0x83 - ASI input": every setting of the ASI input port chosen in the
// port box, with set buttons for the writable settings and reset buttons for
// the counters.
#include <QAbstractButton>
#include <QObject>

#include "app_services.h"
#include "asi_settings.h"
#include "panel_controls.h"
#include "qv_combo.h"
#include "qv_edit.h"
#include "window_panels.h"
#include "xrn5816_util_dlg.h"
#include "xrn_setting_access.h"

namespace {

constexpr int PORT_BOX = 1132;
constexpr int REFRESH_BUTTON = 1013;

// The fields in the order they are read. Setting 7 ("Input port select") is
// not shown.
struct AsiField {
    int id;
    int32_t setting;
    AsiWidth width;
};
constexpr AsiField ASI_FIELDS[] = {
    {1082, 1, AsiWidth::Value32},    // packet size
    {1081, 2, AsiWidth::Value32},    // physical port
    {1083, 3, AsiWidth::Value32},    // status
    {1085, 4, AsiWidth::Value32},    // TS rate
    {1086, 5, AsiWidth::Counter64},  // #Valid
    {1087, 6, AsiWidth::Counter64},  // #Violations
    {1128, 8, AsiWidth::Value32},    // enable
    {1124, 9, AsiWidth::Value32},    // polarity
    {1126, 10, AsiWidth::Value32},   // maximum bitrate
    {1129, 11, AsiWidth::Value32},   // current state
    {1101, 12, AsiWidth::Value32},   // detected polarity
    {1130, 13, AsiWidth::Value32},   // detected packet size
    {1131, 14, AsiWidth::Counter64}, // #Dropped
};

// The writable settings, all of 1 byte. Enable and the maximum bitrate change
// what the ports pass on, so the network panel and the device status are
// read again after them.
struct SetButton {
    int button;
    int field;
    int32_t setting;
    bool refreshesOthers;
};
constexpr SetButton SET_BUTTONS[] = {
    {1084, 1082, 1, false}, // packet size
    {1127, 1128, 8, true},  // enable
    {1125, 1124, 9, false}, // polarity
    {1123, 1126, 10, true}, // maximum bitrate
};

// The counters the user can set back to zero.
struct ResetButton {
    int button;
    int field;
    int32_t setting;
};
constexpr ResetButton RESET_BUTTONS[] = {{1142, 1086, 5}, {1143, 1087, 6}, {1144, 1131, 14}};

class AsiInputPanel : public QObject, public WindowPanel
{
  public:
    explicit AsiInputPanel(Xrn5816UtilDlg &dlg) : m_dlg(dlg)
    {
        // Only a choice from the list changes the port; text typed into the
        // box's edit field does nothing.
        if (QvCombo *box = dlg.Combo(PORT_BOX))
            connect(box, &QComboBox::activated, this, &AsiInputPanel::OnPortChosen);
        if (QAbstractButton *button = dlg.Button(REFRESH_BUTTON))
            connect(button, &QAbstractButton::clicked, this, &AsiInputPanel::OnRefreshClicked);
        for (const SetButton &set : SET_BUTTONS) {
            if (QAbstractButton *button = dlg.Button(set.button))
                connect(button, &QAbstractButton::clicked, this, [this, &set] { OnSetClicked(set); });
        }
        for (const ResetButton &reset : RESET_BUTTONS) {
            if (QAbstractButton *button = dlg.Button(reset.button))
                connect(button, &QAbstractButton::clicked, this, [this, &reset] { OnResetClicked(reset); });
        }
    }

    void Clear() override
    {
        for (const AsiField &field : ASI_FIELDS)
            BlankField(m_dlg.Edit(field.id));
        // Only a module in operational mode 0 has its ASI inputs to show.
        const bool enable = m_dlg.OperationalMode() == 0;
        EnableButton(REFRESH_BUTTON, enable);
        for (const ResetButton &reset : RESET_BUTTONS)
            EnableButton(reset.button, enable);
        if (QvCombo *box = m_dlg.Combo(PORT_BOX))
            box->EnableCombo(enable);
        for (const AsiField &field : ASI_FIELDS) {
            if (QvEdit *edit = m_dlg.Edit(field.id))
                edit->EnableEdit(enable);
        }
        for (const SetButton &set : SET_BUTTONS)
            EnableButton(set.button, enable);
        m_dlg.App().PumpPendingMessages();
    }

    void Refresh() override
    {
        Clear();
        if (m_dlg.OperationalMode() != 0 || m_dlg.ApplicationValue() != 1)
            return;
        const int32_t port = m_dlg.SelectedPort();
        for (const AsiField &field : ASI_FIELDS) {
            const XrnResult result = ShowAsiSetting(m_dlg.Edit(field.id), field.setting, port, field.width);
            if (result != XRN_OK) {
                FailCommand(m_dlg, result);
                return;
            }
            m_dlg.App().PumpPendingMessages();
        }
    }

  private:
    void EnableButton(int id, bool enable)
    {
        if (QAbstractButton *button = m_dlg.Button(id))
            button->setEnabled(enable);
    }

    // Refreshes another panel on behalf of a command of this one. The flag is
    // taken again for each panel: a panel whose read fails gives it up before
    // its box, and the next panel's exchanges must not let other commands in.
    void RefreshOtherPanel(PanelId id)
    {
        if (WindowPanel *panel = m_dlg.Panel(id)) {
            m_dlg.SetBusy(true);
            panel->Refresh();
        }
    }

    void OnPortChosen(int index)
    {
        if (m_dlg.IsBusy()) {
            // The choice is dropped: the box goes back to the port whose
            // values the fields show and the set buttons write.
            if (QvCombo *box = m_dlg.Combo(PORT_BOX))
                box->setCurrentIndex(m_dlg.SelectedPort());
            return;
        }
        m_dlg.SetBusy(true);
        m_dlg.SetSelectedPort(index);
        Refresh();
        m_dlg.SetBusy(false);
    }

    void OnRefreshClicked()
    {
        if (m_dlg.IsBusy())
            return;
        m_dlg.SetBusy(true);
        Refresh();
        RefreshOtherPanel(PanelId::Network);
        RefreshOtherPanel(PanelId::DeviceStatus);
        m_dlg.SetBusy(false);
    }

    void OnSetClicked(const SetButton &set)
    {
        if (m_dlg.ApplicationValue() != 1 || m_dlg.IsBusy())
            return;
        m_dlg.SetBusy(true);
        QvEdit *field = m_dlg.Edit(set.field);
        int32_t value = 0;
        if (!FieldNumberFor(field, ASI_CATEGORY, set.setting, &value)) {
            // Nothing is sent and no box is shown.
            RefuseField(field);
            m_dlg.SetBusy(false);
            return;
        }
        const int32_t port = m_dlg.SelectedPort();
        XrnResult result = XrnSetValue(ASI_CATEGORY, set.setting, port, value);
        if (result == XRN_OK)
            result = ShowAsiSetting(field, set.setting, port, AsiWidth::Value32);
        if (result != XRN_OK) {
            FailCommand(m_dlg, result);
            return;
        }
        if (set.refreshesOthers) {
            RefreshOtherPanel(PanelId::Network);
            RefreshOtherPanel(PanelId::DeviceStatus);
        }
        m_dlg.SetBusy(false);
    }

    void OnResetClicked(const ResetButton &reset)
    {
        if (m_dlg.ApplicationValue() != 1 || m_dlg.IsBusy())
            return;
        m_dlg.SetBusy(true);
        const int32_t port = m_dlg.SelectedPort();
        XrnResult result = XrnResetCounter(reset.setting, port);
        if (result == XRN_OK)
            result = ShowAsiSetting(m_dlg.Edit(reset.field), reset.setting, port, AsiWidth::Counter64);
        if (result != XRN_OK) {
            FailCommand(m_dlg, result);
            return;
        }
        m_dlg.App().PumpPendingMessages();
        m_dlg.SetBusy(false);
    }

    Xrn5816UtilDlg &m_dlg;
};

} // namespace

std::unique_ptr<WindowPanel> MakeAsiInputPanel(Xrn5816UtilDlg &dlg)
{
    return std::make_unique<AsiInputPanel>(dlg);
}
