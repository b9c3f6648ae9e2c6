// The group "Cat 0x82 - IP transmit settings": every setting of one of the
// four transmit channels, chosen in the channel box on the group's title
// line, with a set button for each writable setting.
#include <QAbstractButton>
#include <QObject>

#include <array>
#include <cstdint>

#include "address_text.h"
#include "app_services.h"
#include "panel_controls.h"
#include "qv_combo.h"
#include "qv_edit.h"
#include "temp_string.h"
#include "window_panels.h"
#include "xrn5816_util_dlg.h"
#include "xrn_setting_access.h"

namespace {

constexpr int32_t CATEGORY = 0x82;
constexpr int CHANNEL_BOX = 1134;
constexpr int REFRESH_BUTTON = 1080;

// How a field's value is read and shown.
enum class Shown {
    Number, // XrnGetValue, "%d"
    Ipv4,   // XrnGetValue, dotted, most significant byte first
    Ipv6,   // XrnGetBytes16, IPv6 text
};

// What a set button does after the value is written.
enum class AfterWrite {
    ReadBack,          // read the setting back and show it
    ReadBackAndStatus, // the same, then the network panel and the device status
    RefreshPanel,      // read the whole panel again
};

struct Field {
    int id;
    int32_t setting;
    int size; // bytes, as the catalogue has it
    Shown shown;
    int setButton; // 0: read-only
    AfterWrite after;
};

// In the order of the reads.
constexpr std::array<Field, 13> FIELDS = {{
    {1059, 3, 1, Shown::Number, 1063, AfterWrite::ReadBackAndStatus}, // FEC enable
    {1061, 4, 2, Shown::Number, 1064, AfterWrite::ReadBack},          // FEC #columns
    {1065, 5, 2, Shown::Number, 1066, AfterWrite::ReadBack},          // FEC #rows
    {1067, 6, 4, Shown::Ipv4, 1068, AfterWrite::RefreshPanel},        // IP address
    {1069, 7, 1, Shown::Number, 0, AfterWrite::ReadBack},             // IP address status
    {1070, 8, 2, Shown::Number, 1071, AfterWrite::ReadBack},          // UDP port
    {1072, 9, 1, Shown::Number, 1073, AfterWrite::ReadBackAndStatus}, // #TP per IP
    {1074, 10, 1, Shown::Number, 1075, AfterWrite::ReadBack},         // Protocol
    {1076, 11, 4, Shown::Number, 0, AfterWrite::ReadBack},            // Index
    {1077, 12, 1, Shown::Number, 0, AfterWrite::ReadBack},            // Input type
    {1078, 13, 1, Shown::Number, 1079, AfterWrite::ReadBack},         // Time to live
    {1060, 14, 16, Shown::Ipv6, 1062, AfterWrite::RefreshPanel},      // IPv6 address
    {1121, 15, 1, Shown::Number, 1122, AfterWrite::ReadBack},         // FEC dimension
}};

// The order in which a clear blanks the fields.
constexpr std::array<int, 13> CLEAR_ORDER = {1059, 1061, 1121, 1065, 1067, 1060, 1069,
                                             1070, 1072, 1074, 1076, 1077, 1078};

class IpTransmitPanel : public QObject, public WindowPanel
{
  public:
    explicit IpTransmitPanel(Xrn5816UtilDlg &dlg) : m_dlg(dlg)
    {
        if (QvCombo *box = dlg.Combo(CHANNEL_BOX))
            connect(box, &QComboBox::activated, this, &IpTransmitPanel::OnChannelChosen);
        if (QAbstractButton *button = dlg.Button(REFRESH_BUTTON))
            connect(button, &QAbstractButton::clicked, this, &IpTransmitPanel::OnRefreshButton);
        for (const Field &field : FIELDS) {
            QAbstractButton *button = field.setButton != 0 ? dlg.Button(field.setButton) : nullptr;
            if (!button)
                continue;
            connect(button, &QAbstractButton::clicked, this, [this, &field] {
                if (field.shown == Shown::Ipv4)
                    OnSetIpv4(field);
                else if (field.shown == Shown::Ipv6)
                    OnSetIpv6(field);
                else
                    OnSetNumber(field);
            });
        }
    }

    void Clear() override
    {
        for (int id : CLEAR_ORDER)
            BlankField(m_dlg.Edit(id));
        const bool enable = m_dlg.OperationalMode() == 0;
        if (QAbstractButton *button = m_dlg.Button(REFRESH_BUTTON))
            button->setEnabled(enable);
        if (QvCombo *box = m_dlg.Combo(CHANNEL_BOX))
            box->EnableCombo(enable);
        for (const Field &field : FIELDS) {
            if (QvEdit *edit = m_dlg.Edit(field.id))
                edit->EnableEdit(enable);
            if (QAbstractButton *button = field.setButton != 0 ? m_dlg.Button(field.setButton) : nullptr)
                button->setEnabled(enable);
        }
        m_dlg.App().PumpPendingMessages();
    }

    void Refresh() override
    {
        Clear();
        if (m_dlg.OperationalMode() != 0 || m_dlg.ApplicationValue() != 1)
            return;
        for (const Field &field : FIELDS) {
            const XrnResult result = ReadAndShow(field);
            if (result != XRN_OK) {
                Fail(result);
                return;
            }
            m_dlg.App().PumpPendingMessages();
        }
    }

  private:
    XrnResult ReadAndShow(const Field &field)
    {
        const int32_t channel = m_dlg.SelectedChannel();
        QvEdit *edit = m_dlg.Edit(field.id);
        if (field.size == Ipv6Address::BYTE_COUNT) {
            uint8_t bytes[Ipv6Address::BYTE_COUNT] = {};
            const XrnResult result = XrnGetBytes16(CATEGORY, field.setting, channel, bytes);
            if (result == XRN_OK && edit) {
                Ipv6Address address;
                address.FromBytes(bytes);
                edit->SetValueText(address.Format());
            }
            return result;
        }
        uint32_t value = 0;
        const XrnResult result = XrnGetValue(CATEGORY, field.setting, channel, &value);
        if (result == XRN_OK && edit)
            ShowNumber(*edit, field, value);
        return result;
    }

    static void ShowNumber(QvEdit &edit, const Field &field, uint32_t value)
    {
        if (field.shown == Shown::Ipv4)
            edit.SetValueText(Ipv4Octets::Format(value));
        else
            edit.SetValueText(TempString("%d", static_cast<int32_t>(value)));
    }

    void Fail(XrnResult result) { FailCommand(m_dlg, result); }

    // Only a choice from the list changes the channel; text typed into the
    // box's edit field does not.
    void OnChannelChosen(int index)
    {
        if (m_dlg.IsBusy()) {
            // The choice is dropped: the box goes back to the channel whose
            // values the fields show and the set buttons write.
            if (QvCombo *box = m_dlg.Combo(CHANNEL_BOX))
                box->setCurrentIndex(m_dlg.SelectedChannel());
            return;
        }
        m_dlg.SetBusy(true);
        m_dlg.SetSelectedChannel(index);
        Refresh();
        m_dlg.SetBusy(false);
    }

    void OnRefreshButton()
    {
        if (m_dlg.IsBusy())
            return;
        m_dlg.SetBusy(true);
        Refresh();
        m_dlg.SetBusy(false);
    }

    // A text that is no value of the setting is refused: nothing is sent and
    // no box is shown.
    void Refuse(QvEdit *edit)
    {
        RefuseField(edit);
        m_dlg.SetBusy(false);
    }

    // Writes are made only in the module's normal application.
    bool BeginWrite()
    {
        if (m_dlg.ApplicationValue() != 1 || m_dlg.IsBusy())
            return false;
        m_dlg.SetBusy(true);
        return true;
    }

    void OnSetNumber(const Field &field)
    {
        if (!BeginWrite())
            return;
        QvEdit *edit = m_dlg.Edit(field.id);
        int32_t number = 0;
        if (!FieldNumberFor(edit, CATEGORY, field.setting, &number))
            return Refuse(edit);
        const int32_t channel = m_dlg.SelectedChannel();
        XrnResult result = XrnSetValue(CATEGORY, field.setting, channel, number);
        if (result != XRN_OK) {
            Fail(result);
            return;
        }
        uint32_t value = 0;
        result = XrnGetValue(CATEGORY, field.setting, channel, &value);
        if (result != XRN_OK) {
            Fail(result);
            return;
        }
        if (edit)
            ShowNumber(*edit, field, value);
        if (field.after == AfterWrite::ReadBackAndStatus)
            RefreshStatusPanels();
        m_dlg.SetBusy(false);
    }

    // The channel status of the network panel and the device status follow
    // the configured bitrate, which FEC and #TP per IP change.
    void RefreshStatusPanels()
    {
        for (PanelId id : {PanelId::Network, PanelId::DeviceStatus}) {
            WindowPanel *panel = m_dlg.Panel(id);
            if (!panel)
                continue;
            panel->Refresh();
            // A failed refresh has cleared the busy flag and shown its box;
            // nothing more is read without the flag held.
            if (!m_dlg.IsBusy())
                return;
        }
    }

    void OnSetIpv4(const Field &field)
    {
        if (!BeginWrite())
            return;
        QvEdit *edit = m_dlg.Edit(field.id);
        uint32_t value = 0;
        if (!FieldIpv4(edit, &value))
            return Refuse(edit);
        const XrnResult result =
            XrnSetValue(CATEGORY, field.setting, m_dlg.SelectedChannel(), static_cast<int32_t>(value));
        if (result != XRN_OK) {
            Fail(result);
            return;
        }
        Refresh();
        m_dlg.SetBusy(false);
    }

    void OnSetIpv6(const Field &field)
    {
        if (!BeginWrite())
            return;
        QvEdit *edit = m_dlg.Edit(field.id);
        Ipv6Address address;
        if (!FieldIpv6(edit, &address))
            return Refuse(edit);
        const XrnResult result = XrnSetBytes16(CATEGORY, field.setting, m_dlg.SelectedChannel(), address.bytes);
        if (result != XRN_OK) {
            Fail(result);
            return;
        }
        Refresh();
        m_dlg.SetBusy(false);
    }

    Xrn5816UtilDlg &m_dlg;
};

} // namespace

std::unique_ptr<WindowPanel> MakeIpTransmitPanel(Xrn5816UtilDlg &dlg)
{
    return std::make_unique<IpTransmitPanel>(dlg);
}
