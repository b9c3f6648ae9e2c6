// The "Change IP Address" dialog (template 135), opened by the network
// group's Change button. It reads the module's network settings (category 3)
// when it opens, writes the DHCP choice as soon as a DHCP radio button is
// clicked, and writes the IP version and the static addresses on OK. It
// never reboots the module; the caller re-reads the network group after it
// closes, whichever button closed it.
#pragma once

#include <QDialog>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "address_text.h"

class QAbstractButton;
class QLabel;
class QvEdit;
class Xrn5816UtilDlg;

class IpAddrChangeDlg : public QDialog
{
    Q_OBJECT

  public:
    static constexpr int TEMPLATE_ID = 135;
    static constexpr int32_t CATEGORY = 3;

    // The IP version choice (category 3 setting 7).
    static constexpr int32_t IP_VERSION_IPV4 = 0;
    static constexpr int32_t IP_VERSION_IPV6 = 1;
    static constexpr int32_t IP_VERSION_BOTH = 2;

    // Builds the dialog from template 135 of window.App(), a dialog of
    // `window`. Nothing is read from the module until exec().
    explicit IpAddrChangeDlg(Xrn5816UtilDlg &window);
    ~IpAddrChangeDlg() override;

    // Reads the network settings and runs the dialog modally. When a read
    // fails while it opens, the failure is reported (ReportCommError), the
    // dialog is not shown and nothing is written: the result is Rejected.
    // The caller holds the window's busy flag.
    int exec() override;

    // Enables or disables the six static-address fields, their frame 1108
    // and their labels. The IP version choice does not change them.
    void EnableStaticFields(bool enable);

    // Reads settings 1, 2, 3, 8, 9, 10 and shows them in 1102, 1103, 1104,
    // 1138, 1139, 1140. At the first failed read: reports it and returns
    // false; the fields not yet read keep their texts.
    bool ShowStaticValues();

    // State, for the window and the tests.
    QvEdit *Edit(int id) const;
    QAbstractButton *Button(int id) const;
    bool DhcpAtOpen() const { return m_dhcpAtOpen; }
    int32_t IpVersionChoice() const { return m_ipVersionChoice; }

  protected:
    // Cancel, Esc and the window's close button. Ignored while an exchange of
    // the dialog is under way; otherwise closes without writing.
    void reject() override;
    // Clicks and keys on the buttons are swallowed while an exchange of the
    // dialog is under way (the serial code lets window events run while it
    // waits for the module).
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // The opening reads; false when one failed (already reported).
    bool OnInitDialog();
    // Radio buttons 1109 ("Use DHCP", dhcp true) and 1110 (dhcp false).
    void OnDhcpClicked(bool dhcp);
    // Selects the DHCP button (1), the static one (0) or neither (-1).
    void ShowDhcpChoice(int choice);
    // Radio buttons 1117, 1118, 1119.
    void OnIpVersionClicked(int32_t choice);
    // The OK button: the OK sequence; closes the dialog when it completes.
    void OnOK();
    // One write of the OK sequence: the field (index into m_edits) and its
    // value, a number or address (value) or an IPv6 address (address).
    struct FieldWrite {
        size_t index;
        uint32_t value;
        Ipv6Address address;
    };
    // The OK sequence after its checks; true when the dialog is to close.
    bool WriteChosenValues();
    // The checks of the OK sequence: every field that it would look at must
    // hold a value of its setting. True with the writes to make, in order;
    // false after refusing the first field that does not (nothing written).
    bool CheckAllChosenFields(std::vector<FieldWrite> *writes);
    bool CheckChangedFields(std::vector<FieldWrite> *writes);
    // Fills in write->value or write->address from the field; false (after
    // Refuse) when it holds no value of its setting or never held one.
    bool CheckField(FieldWrite *write);
    // Marks the field as the one refused: red (which also becomes its base
    // colour) and named in the status text 1146; any other field's earlier
    // refusal ends. Returns false.
    bool Refuse(size_t index);
    // Every field passed: earlier refusals end. Returns true.
    bool CheckPassed();
    // A red field gets its editable colour back.
    void EndRefusal(size_t index);
    void ShowStatus(const QString &text);

    std::array<QvEdit *, 6> m_edits{};           // 1102, 1103, 1104, 1138, 1139, 1140
    QWidget *m_staticFrame = nullptr;            // 1108
    QLabel *m_status = nullptr;                  // 1146, why OK wrote nothing
    std::array<QLabel *, 6> m_labels{};          // 1107, 1105, 1106, 1135, 1136, 1137
    std::array<QAbstractButton *, 5> m_radios{}; // 1109, 1110, 1117, 1118, 1119

    bool m_dhcpAtOpen = false;
    // The DHCP setting the module holds as far as the dialog knows: 1 on,
    // 0 off, -1 not read; the DHCP buttons show it.
    int m_dhcpHeld = -1;
    Ipv4Octets m_ipv4AtOpen;
    Ipv4Octets m_maskAtOpen;
    Ipv4Octets m_gatewayAtOpen;
    int32_t m_ipVersionChoice = -1;
    Ipv6Address m_ipv6AtOpen;
    int32_t m_prefixAtOpen = -1;
    Ipv6Address m_ipv6GatewayAtOpen;

    // The opening reads all succeeded; OK writes nothing before.
    bool m_opened = false;
    // A field holds a value once it showed one read from the module or the
    // user typed into it; OK refuses a field to be written that holds none.
    std::array<bool, 6> m_holdsValue{};
    // An exchange of the dialog is under way.
    bool m_exchanging = false;
    // A field whose write went out but whose reply was lost: the module may
    // hold it or not, so the next OK writes it whatever it holds.
    std::array<bool, 6> m_writeUnsure{};

    // After a write the module took: the field's value is what the module
    // now holds, the value OK compares with.
    void TakeWritten(const FieldWrite &write);
    // The module holds this DHCP choice: the static fields follow it.
    void TakeDhcpChoice(bool dhcp);
};
