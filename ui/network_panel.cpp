// "Cat 3 - Network": the module's addresses (changed through the Change IP
// Address dialog), DHCP, MAC address, IP versions, port enable, the channel
// settings status, and the Reboot button. Values are shown only while the
// module runs its normal application.
#include "app_services.h"
#include "ip_addr_change_dlg.h"
#include "panel_controls.h"
#include "temp_string.h"
#include "window_panels.h"

#include "address_text.h"
#include "qv_colours.h"
#include "xrn_catalogue.h"
#include "xrn_handler.h"

namespace {

constexpr int32_t CATEGORY = 3;
constexpr int32_t SETTING_REBOOT = 5;
constexpr int32_t SETTING_PORT_ENABLE = 11;

constexpr int REFRESH_BUTTON = 1018;
constexpr int PORT_ENABLE_FIELD = 1112;
constexpr int PORT_ENABLE_BUTTON = 1116;
constexpr int REBOOT_BUTTON = 1027;
constexpr int CHANGE_BUTTON = 1021;
constexpr int CHANNEL_STATUS_FIELD = 1141;

enum class Read { Ipv4, Number, Mac, Ipv6 };

struct Field {
    int id;
    int32_t setting;
    Read read;
};

// In the order of the exchanges; setting 5 is the reboot command.
const Field FIELDS[] = {
    {1016, 1, Read::Ipv4},
    {1015, 2, Read::Ipv4},
    {1017, 3, Read::Ipv4},
    {1014, 4, Read::Number},
    {1019, 6, Read::Mac},
    {1024, 7, Read::Number},
    {1113, 8, Read::Ipv6},
    {1114, 9, Read::Number},
    {1115, 10, Read::Ipv6},
    {1112, 11, Read::Number},
    {CHANNEL_STATUS_FIELD, 12, Read::Number},
};

// Reads one field's setting and shows it; *number gets the value of a
// number field.
XrnResult ReadAndShow(Xrn5816UtilDlg &dlg, const Field &field, uint32_t *number)
{
    XrnResult result = XRN_OK;
    switch (field.read) {
    case Read::Ipv4:
    case Read::Number: {
        uint32_t value = 0;
        result = XrnGetValue(CATEGORY, field.setting, 0, &value);
        if (result == XRN_OK && field.read == Read::Ipv4)
            ShowFieldText(dlg, field.id, Ipv4Octets::Format(value));
        else if (result == XRN_OK)
            ShowFieldText(dlg, field.id, TempString("%d", int32_t(value)));
        *number = value;
        break;
    }
    case Read::Mac: {
        uint64_t value = 0;
        result = XrnGetValue64(CATEGORY, field.setting, 0, &value);
        if (result == XRN_OK)
            ShowFieldText(dlg, field.id, FormatMacAddress(value));
        break;
    }
    case Read::Ipv6: {
        uint8_t bytes[Ipv6Address::BYTE_COUNT] = {};
        result = XrnGetBytes16(CATEGORY, field.setting, 0, bytes);
        if (result == XRN_OK) {
            Ipv6Address address;
            address.FromBytes(bytes);
            ShowFieldText(dlg, field.id, address.Format());
        }
        break;
    }
    }
    return result;
}

class NetworkPanel : public WindowPanel
{
  public:
    explicit NetworkPanel(Xrn5816UtilDlg &dlg) : m_dlg(dlg)
    {
        OnClicked(dlg, REFRESH_BUTTON, [this] { OnRefresh(); });
        OnClicked(dlg, CHANGE_BUTTON, [this] { OnChange(); });
        OnClicked(dlg, REBOOT_BUTTON, [this] { OnReboot(); });
        OnClicked(dlg, PORT_ENABLE_BUTTON, [this] { OnWritePortEnable(); });
    }

    // "Change" and "Reboot" are never disabled.
    void Clear() override
    {
        BlankFields(m_dlg, {1024, 1016, 1113, 1114, 1015, 1017, 1115, 1014, 1019, 1112, 1141});
        EnableControls(
            m_dlg,
            {REFRESH_BUTTON, 1024, 1016, 1113, 1114, 1015, 1017, 1115, 1014, 1019, 1112, 1141, PORT_ENABLE_BUTTON},
            m_dlg.OperationalMode() >= 0);
        m_dlg.App().PumpPendingMessages();
    }

    // In the failsafe application the group stays blank.
    void Refresh() override
    {
        Clear();
        if (m_dlg.OperationalMode() < 0 || m_dlg.ApplicationValue() != 1)
            return;
        for (const Field &field : FIELDS) {
            uint32_t number = 0;
            const XrnResult result = ReadAndShow(m_dlg, field, &number);
            if (result != XRN_OK)
                return FailCommand(m_dlg, result);
            // The colour becomes the field's base colour, so it stays until
            // the next status is shown.
            if (field.id == CHANNEL_STATUS_FIELD) {
                if (QvEdit *status = m_dlg.Edit(CHANNEL_STATUS_FIELD))
                    status->SetBackColour(number != 0 ? QV_COLOUR_ERROR : QV_COLOUR_READ_ONLY);
            }
            m_dlg.App().PumpPendingMessages();
        }
    }

  private:
    void OnRefresh()
    {
        RunCommand(m_dlg, [this] { Refresh(); });
    }

    // The group is re-read however the dialog was closed. Only for a module
    // the window has confirmed, as Store.
    void OnChange()
    {
        if (m_dlg.OperationalMode() < 0 || m_dlg.ApplicationValue() != 1)
            return;
        RunCommand(m_dlg, [this] {
            IpAddrChangeDlg dialog(m_dlg);
            dialog.exec();
            Refresh();
        });
    }

    // Works in both applications. The reboot write awaits no reply, so
    // XRN_REPLY_IGNORED counts as sent.
    void OnReboot()
    {
        const int32_t application = m_dlg.ApplicationValue();
        if (application != 0 && application != 1)
            return;
        RunCommand(m_dlg, [this] {
            m_dlg.StatusLine()->SetValueText("Write reboot command");
            m_dlg.App().PumpPendingMessages();
            const XrnResult result = XrnSetValue(CATEGORY, SETTING_REBOOT, 0, 1);
            if (result != XRN_OK && result != XRN_REPLY_IGNORED)
                return FailCommand(m_dlg, result);
            // A module that refuses the write says so at once, and does not
            // restart.
            const XrnResult refusal = XrnAwaitRefusal(CATEGORY, SETTING_REBOOT, XrnCategoryTimeout(CATEGORY));
            if (refusal != XRN_OK) {
                m_dlg.StatusLine()->SetValueText(Xrn5816UtilDlg::REBOOT_REFUSED_TEXT);
                return FailCommand(m_dlg, refusal);
            }
            m_dlg.RebootAndReconnect();
        });
    }

    void OnWritePortEnable()
    {
        if (m_dlg.ApplicationValue() != 1)
            return;
        RunCommand(m_dlg, [this] {
            int32_t number = 0;
            if (!FieldNumberFor(m_dlg.Edit(PORT_ENABLE_FIELD), CATEGORY, SETTING_PORT_ENABLE, &number))
                return RefuseField(m_dlg.Edit(PORT_ENABLE_FIELD));
            uint32_t value = 0;
            const XrnResult result = WriteAndReadBack(CATEGORY, SETTING_PORT_ENABLE, number, &value);
            if (result != XRN_OK)
                return FailCommand(m_dlg, result);
            ShowFieldText(m_dlg, PORT_ENABLE_FIELD, TempString("%d", int32_t(value)));
        });
    }

    Xrn5816UtilDlg &m_dlg;
};

} // namespace

std::unique_ptr<WindowPanel> MakeNetworkPanel(Xrn5816UtilDlg &dlg)
{
    return std::make_unique<NetworkPanel>(dlg);
}
