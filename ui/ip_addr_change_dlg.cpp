#include "ip_addr_change_dlg.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app_services.h"
#include "comm_error.h"
#include "dialog_template.h"
#include "panel_controls.h"
#include "qv_colours.h"
#include "qv_edit.h"
#include "xrn5816_util_dlg.h"
#include "xrn_setting_access.h"

namespace {

enum class FieldKind { Ipv4, Ipv6, Prefix };

struct StaticField {
    int id;
    int32_t setting; // category 3
    FieldKind kind;
    int label; // the label that names the field
};

// The six static-address fields in the order in which they are read, shown,
// checked and written.
constexpr StaticField STATIC_FIELDS[] = {
    {1102, 1, FieldKind::Ipv4, 1105}, {1103, 2, FieldKind::Ipv4, 1106},   {1104, 3, FieldKind::Ipv4, 1107},
    {1138, 8, FieldKind::Ipv6, 1135}, {1139, 9, FieldKind::Prefix, 1136}, {1140, 10, FieldKind::Ipv6, 1137},
};
constexpr size_t FIELD_COUNT = std::size(STATIC_FIELDS);
constexpr size_t IPV4_FIELD_COUNT = 3;
constexpr size_t IPV6_ADDRESS = 3;
constexpr size_t IPV6_PREFIX = 4;
constexpr size_t IPV6_GATEWAY = 5;

// The order in which EnableStaticFields enables the fields (indexes into
// STATIC_FIELDS), and the labels it enables after the frame.
constexpr size_t ENABLE_ORDER[] = {2, 0, 1, 3, 4, 5};
constexpr int LABEL_IDS[] = {1107, 1105, 1106, 1135, 1136, 1137};

constexpr int RADIO_IDS[] = {1109, 1110, 1117, 1118, 1119};
constexpr size_t RADIO_DHCP = 0;
constexpr size_t RADIO_STATIC = 1;
constexpr size_t RADIO_IPV4 = 2; // followed by IPv6 and IPv4 + IPv6

constexpr int STATUS_ID = 1146;
constexpr int OK_ID = 1;
constexpr int CANCEL_ID = 2;
constexpr int32_t SETTING_DHCP = 4;
constexpr int32_t SETTING_IP_VERSION = 7;

// Marks the dialog as exchanging with the module for the life of the object.
class ExchangeScope
{
  public:
    explicit ExchangeScope(bool &flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
    ~ExchangeScope() { m_flag = m_previous; }
    ExchangeScope(const ExchangeScope &) = delete;
    ExchangeScope &operator=(const ExchangeScope &) = delete;

  private:
    bool &m_flag;
    bool m_previous;
};

} // namespace

IpAddrChangeDlg::IpAddrChangeDlg(Xrn5816UtilDlg &window) : QDialog(&window)
{
    // Until read, every octet of an address is -1 and every byte 0xFF.
    std::memset(m_ipv6AtOpen.bytes, 0xFF, sizeof m_ipv6AtOpen.bytes);
    std::memset(m_ipv6GatewayAtOpen.bytes, 0xFF, sizeof m_ipv6GatewayAtOpen.bytes);

    AppServices &app = window.App();
    const DlgTemplate *dlgTemplate = app.DialogTemplate(TEMPLATE_ID);
    if (dlgTemplate == nullptr)
        return; // exec() then refuses to open
    BuildDialog(*this, *dlgTemplate, [&app](int id) { return app.Icon(id); });

    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        m_edits[i] = Edit(STATIC_FIELDS[i].id);
        if (m_edits[i] != nullptr)
            connect(m_edits[i], &QLineEdit::textEdited, this, [this, i] { m_holdsValue[i] = true; });
    }
    m_staticFrame = findChild<QWidget *>(DlgControlName(1108), Qt::FindDirectChildrenOnly);
    m_status = findChild<QLabel *>(DlgControlName(STATUS_ID), Qt::FindDirectChildrenOnly);
    for (size_t i = 0; i < std::size(LABEL_IDS); ++i)
        m_labels[i] = findChild<QLabel *>(DlgControlName(LABEL_IDS[i]), Qt::FindDirectChildrenOnly);
    for (size_t i = 0; i < std::size(RADIO_IDS); ++i) {
        m_radios[i] = Button(RADIO_IDS[i]);
        if (m_radios[i] != nullptr)
            m_radios[i]->installEventFilter(this);
    }

    if (m_radios[RADIO_DHCP] != nullptr)
        connect(m_radios[RADIO_DHCP], &QAbstractButton::clicked, this, [this] { OnDhcpClicked(true); });
    if (m_radios[RADIO_STATIC] != nullptr)
        connect(m_radios[RADIO_STATIC], &QAbstractButton::clicked, this, [this] { OnDhcpClicked(false); });
    for (int32_t choice = IP_VERSION_IPV4; choice <= IP_VERSION_BOTH; ++choice) {
        if (QAbstractButton *radio = m_radios[RADIO_IPV4 + size_t(choice)])
            connect(radio, &QAbstractButton::clicked, this, [this, choice] { OnIpVersionClicked(choice); });
    }
    if (QAbstractButton *ok = Button(OK_ID)) {
        ok->installEventFilter(this);
        connect(ok, &QAbstractButton::clicked, this, &IpAddrChangeDlg::OnOK);
    }
    if (auto *cancel = qobject_cast<QPushButton *>(Button(CANCEL_ID))) {
        // A focused Cancel takes Enter itself: the key would otherwise reach
        // the dialog, which presses OK and writes.
        cancel->setAutoDefault(true);
        cancel->installEventFilter(this);
        connect(cancel, &QAbstractButton::clicked, this, &IpAddrChangeDlg::reject);
    }
}

IpAddrChangeDlg::~IpAddrChangeDlg() = default;

QvEdit *IpAddrChangeDlg::Edit(int id) const
{
    return findChild<QvEdit *>(DlgControlName(id), Qt::FindDirectChildrenOnly);
}

QAbstractButton *IpAddrChangeDlg::Button(int id) const
{
    return findChild<QAbstractButton *>(DlgControlName(id), Qt::FindDirectChildrenOnly);
}

int IpAddrChangeDlg::exec()
{
    if (!OnInitDialog()) {
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

bool IpAddrChangeDlg::OnInitDialog()
{
    for (QvEdit *edit : m_edits) {
        if (edit == nullptr)
            return false; // no template 135: nothing to show
    }

    XrnResult result = XRN_OK;
    {
        ExchangeScope exchange(m_exchanging);
        uint32_t value = 0;
        result = XrnGetValue(CATEGORY, SETTING_IP_VERSION, 0, &value);
        if (result == XRN_OK)
            m_ipVersionChoice = static_cast<int32_t>(value);
        if (result == XRN_OK)
            result = XrnGetValue(CATEGORY, SETTING_DHCP, 0, &value);
        if (result == XRN_OK)
            m_dhcpAtOpen = value == 1;

        // The values the OK sequence compares the fields with.
        if (result == XRN_OK && !m_dhcpAtOpen) {
            Ipv4Octets *ipv4AtOpen[IPV4_FIELD_COUNT] = {&m_ipv4AtOpen, &m_maskAtOpen, &m_gatewayAtOpen};
            for (size_t i = 0; i < IPV4_FIELD_COUNT && result == XRN_OK; ++i) {
                result = XrnGetValue(CATEGORY, STATIC_FIELDS[i].setting, 0, &value);
                if (result == XRN_OK)
                    ipv4AtOpen[i]->FromValue(value);
            }
            uint8_t bytes[Ipv6Address::BYTE_COUNT];
            if (result == XRN_OK)
                result = XrnGetBytes16(CATEGORY, STATIC_FIELDS[IPV6_ADDRESS].setting, 0, bytes);
            if (result == XRN_OK)
                m_ipv6AtOpen.FromBytes(bytes);
            if (result == XRN_OK)
                result = XrnGetValue(CATEGORY, STATIC_FIELDS[IPV6_PREFIX].setting, 0, &value);
            if (result == XRN_OK)
                m_prefixAtOpen = static_cast<int32_t>(value);
            if (result == XRN_OK)
                result = XrnGetBytes16(CATEGORY, STATIC_FIELDS[IPV6_GATEWAY].setting, 0, bytes);
            if (result == XRN_OK)
                m_ipv6GatewayAtOpen.FromBytes(bytes);
        }
    }
    if (result != XRN_OK) {
        ReportCommError(result);
        return false;
    }

    m_dhcpHeld = m_dhcpAtOpen ? 1 : 0;
    if (m_dhcpAtOpen) {
        m_radios[RADIO_DHCP]->setChecked(true);
        EnableStaticFields(false);
    } else {
        m_radios[RADIO_STATIC]->setChecked(true);
        EnableStaticFields(true);
        // Fields left empty by a failed read would be written as they stand
        // by OK: the dialog does not open.
        if (!ShowStaticValues())
            return false;
    }
    if (m_ipVersionChoice >= IP_VERSION_IPV4 && m_ipVersionChoice <= IP_VERSION_BOTH)
        m_radios[RADIO_IPV4 + size_t(m_ipVersionChoice)]->setChecked(true);
    m_opened = true;
    return true;
}

void IpAddrChangeDlg::EnableStaticFields(bool enable)
{
    for (size_t index : ENABLE_ORDER) {
        if (m_edits[index] != nullptr)
            m_edits[index]->EnableEdit(enable);
    }
    if (m_staticFrame != nullptr)
        m_staticFrame->setEnabled(enable);
    for (QLabel *label : m_labels) {
        if (label != nullptr)
            label->setEnabled(enable);
    }
}

bool IpAddrChangeDlg::ShowStaticValues()
{
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        const StaticField &field = STATIC_FIELDS[i];
        XrnResult result = XRN_OK;
        std::string text;
        {
            ExchangeScope exchange(m_exchanging);
            if (field.kind == FieldKind::Ipv6) {
                // A failed read leaves the bytes as they were: nothing is
                // made of them.
                uint8_t bytes[Ipv6Address::BYTE_COUNT] = {};
                result = XrnGetBytes16(CATEGORY, field.setting, 0, bytes);
                if (result == XRN_OK) {
                    Ipv6Address address;
                    address.FromBytes(bytes);
                    text = address.Format();
                }
            } else {
                uint32_t value = 0;
                result = XrnGetValue(CATEGORY, field.setting, 0, &value);
                text = field.kind == FieldKind::Ipv4 ? Ipv4Octets::Format(value)
                                                     : std::to_string(static_cast<int32_t>(value));
            }
        }
        if (result != XRN_OK) {
            ReportCommError(result);
            return false;
        }
        m_edits[i]->SetValueText(text);
        m_holdsValue[i] = true;
    }
    return true;
}

void IpAddrChangeDlg::OnDhcpClicked(bool dhcp)
{
    if (m_exchanging || !m_radios[dhcp ? RADIO_DHCP : RADIO_STATIC]->isChecked())
        return;
    XrnResult result = XRN_OK;
    {
        ExchangeScope exchange(m_exchanging);
        result = XrnSetValue(CATEGORY, SETTING_DHCP, 0, dhcp ? 1 : 0);
    }
    if (result != XRN_OK) {
        // A refused write leaves the module as it was; one whose reply was
        // lost may have been taken, and what the module holds is read. The
        // buttons show it: OK would otherwise take a choice the module does
        // not hold (with "Use DHCP" it writes no address and closes).
        int held = m_dhcpHeld;
        if (XrnReplyLost(result)) {
            uint32_t value = 0;
            XrnResult read = XRN_OK;
            {
                ExchangeScope exchange(m_exchanging);
                read = XrnGetValue(CATEGORY, SETTING_DHCP, 0, &value);
            }
            if (read == XRN_OK)
                held = value == 1 ? 1 : 0;
        }
        ShowDhcpChoice(held);
        ReportCommError(result);
        if (held != m_dhcpHeld && held >= 0)
            TakeDhcpChoice(held == 1);
        return;
    }
    TakeDhcpChoice(dhcp);
}

void IpAddrChangeDlg::TakeDhcpChoice(bool dhcp)
{
    m_dhcpHeld = dhcp ? 1 : 0;
    EnableStaticFields(!dhcp);
    if (!dhcp)
        ShowStaticValues();
}

void IpAddrChangeDlg::ShowDhcpChoice(int choice)
{
    QAbstractButton *dhcp = m_radios[RADIO_DHCP];
    QAbstractButton *fixed = m_radios[RADIO_STATIC];
    if (choice >= 0) {
        m_radios[choice == 1 ? RADIO_DHCP : RADIO_STATIC]->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; it lets go for a moment.
    QButtonGroup *group = dhcp->group();
    if (group != nullptr)
        group->setExclusive(false);
    dhcp->setChecked(false);
    fixed->setChecked(false);
    if (group != nullptr)
        group->setExclusive(true);
}

void IpAddrChangeDlg::OnIpVersionClicked(int32_t choice)
{
    if (!m_exchanging && m_radios[RADIO_IPV4 + size_t(choice)]->isChecked())
        m_ipVersionChoice = choice;
}

void IpAddrChangeDlg::OnOK()
{
    if (m_exchanging || !m_opened)
        return;
    if (WriteChosenValues())
        QDialog::accept();
}

void IpAddrChangeDlg::reject()
{
    if (m_exchanging)
        return;
    QDialog::reject();
}

bool IpAddrChangeDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (m_exchanging) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

namespace {

// Runs one write with the dialog marked as exchanging; a failure is
// reported. True on XRN_OK.
bool Write(bool &exchanging, const std::function<XrnResult()> &write)
{
    XrnResult result = XRN_OK;
    {
        ExchangeScope exchange(exchanging);
        result = write();
    }
    if (result != XRN_OK) {
        ReportCommError(result);
        return false;
    }
    return true;
}

} // namespace

bool IpAddrChangeDlg::WriteChosenValues()
{
    const bool useDhcp = m_radios[RADIO_DHCP]->isChecked();
    // Every field that is to be written is checked before the first write,
    // so that a refused field leaves the module as it was.
    std::vector<FieldWrite> writes;
    if (!useDhcp && !(m_dhcpAtOpen ? CheckAllChosenFields(&writes) : CheckChangedFields(&writes)))
        return false;
    ShowStatus(QString());

    const int32_t choice = m_ipVersionChoice;
    if (!Write(m_exchanging, [choice] { return XrnSetValue(CATEGORY, SETTING_IP_VERSION, 0, choice); }))
        return false;
    // With DHCP, setting 4 was written when the radio button was clicked.
    // A failed write leaves the dialog open: the writes before it are what
    // the module holds now, and OK again compares with them.
    for (const FieldWrite &write : writes) {
        const StaticField &field = STATIC_FIELDS[write.index];
        XrnResult result = XRN_OK;
        const bool written = Write(m_exchanging, [&] {
            result = field.kind == FieldKind::Ipv6 ? XrnSetBytes16(CATEGORY, field.setting, 0, write.address.bytes)
                                                   : XrnSetValue(CATEGORY, field.setting, 0, write.value);
            return result;
        });
        if (!written) {
            m_writeUnsure[write.index] = XrnReplyLost(result);
            return false;
        }
        TakeWritten(write);
    }
    return true;
}

void IpAddrChangeDlg::TakeWritten(const FieldWrite &write)
{
    m_writeUnsure[write.index] = false;
    switch (STATIC_FIELDS[write.index].kind) {
    case FieldKind::Ipv4: {
        Ipv4Octets *ipv4AtOpen[IPV4_FIELD_COUNT] = {&m_ipv4AtOpen, &m_maskAtOpen, &m_gatewayAtOpen};
        ipv4AtOpen[write.index]->FromValue(write.value);
        break;
    }
    case FieldKind::Prefix:
        m_prefixAtOpen = static_cast<int32_t>(write.value);
        break;
    case FieldKind::Ipv6:
        (write.index == IPV6_ADDRESS ? m_ipv6AtOpen : m_ipv6GatewayAtOpen) = write.address;
        break;
    }
}

// From DHCP to a static address: every field of the chosen IP versions.
bool IpAddrChangeDlg::CheckAllChosenFields(std::vector<FieldWrite> *writes)
{
    const int32_t choice = m_ipVersionChoice;
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        const bool ipv4 = STATIC_FIELDS[i].kind == FieldKind::Ipv4;
        if (ipv4 ? choice == IP_VERSION_IPV6 : choice == IP_VERSION_IPV4)
            continue;
        FieldWrite write{i, 0, {}};
        if (!CheckField(&write))
            return false;
        writes->push_back(write);
    }
    return CheckPassed();
}

// Static before and after: only what differs from the values read at
// opening, for both IP versions whatever the choice; every field must hold a
// value, also one that is not written.
bool IpAddrChangeDlg::CheckChangedFields(std::vector<FieldWrite> *writes)
{
    const Ipv4Octets *ipv4AtOpen[IPV4_FIELD_COUNT] = {&m_ipv4AtOpen, &m_maskAtOpen, &m_gatewayAtOpen};
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        bool differs = false;
        if (STATIC_FIELDS[i].kind == FieldKind::Ipv4) {
            // An unchanged address is not written, and not refused for
            // being the all-ones value either.
            Ipv4Octets octets;
            if (!octets.ParseWhole(m_edits[i]->text().toStdString()))
                return Refuse(i);
            differs = octets.Differs(*ipv4AtOpen[i]) || m_writeUnsure[i];
            if (!differs)
                continue;
        }
        FieldWrite write{i, 0, {}};
        if (!CheckField(&write))
            return false;
        if (STATIC_FIELDS[i].kind == FieldKind::Prefix)
            differs = static_cast<int32_t>(write.value) != m_prefixAtOpen || m_writeUnsure[i];
        else if (STATIC_FIELDS[i].kind == FieldKind::Ipv6)
            differs = write.address.Differs(i == IPV6_ADDRESS ? m_ipv6AtOpen : m_ipv6GatewayAtOpen) || m_writeUnsure[i];
        if (differs)
            writes->push_back(write);
    }
    return CheckPassed();
}

bool IpAddrChangeDlg::CheckField(FieldWrite *write)
{
    const size_t index = write->index;
    const QvEdit *edit = m_edits[index];
    bool usable = m_holdsValue[index];
    switch (STATIC_FIELDS[index].kind) {
    case FieldKind::Ipv4:
        usable = usable && FieldIpv4(edit, &write->value);
        break;
    case FieldKind::Ipv6:
        usable = usable && FieldIpv6(edit, &write->address);
        break;
    case FieldKind::Prefix: {
        int32_t prefix = 0;
        usable = usable && FieldNumberFor(edit, CATEGORY, STATIC_FIELDS[index].setting, &prefix);
        write->value = static_cast<uint32_t>(prefix);
        break;
    }
    }
    return usable || Refuse(index);
}

bool IpAddrChangeDlg::Refuse(size_t index)
{
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        if (i != index)
            EndRefusal(i);
    }
    RefuseField(m_edits[index]);
    const QLabel *label = findChild<QLabel *>(DlgControlName(STATIC_FIELDS[index].label), Qt::FindDirectChildrenOnly);
    QString name = label != nullptr ? label->text() : QString();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    ShowStatus(QStringLiteral("Nothing written: %1 is not valid").arg(name));
    return false;
}

bool IpAddrChangeDlg::CheckPassed()
{
    for (size_t i = 0; i < FIELD_COUNT; ++i)
        EndRefusal(i);
    return true;
}

void IpAddrChangeDlg::EndRefusal(size_t index)
{
    if (m_edits[index]->BaseColour() == QV_COLOUR_ERROR)
        m_edits[index]->SetBackColour(QV_COLOUR_EDITABLE);
}

void IpAddrChangeDlg::ShowStatus(const QString &text)
{
    if (m_status != nullptr)
        m_status->setText(text);
}
