// "Cat 1 - Device properties": what the module is (versions, serial number,
// type, production date, subtype) and the two settings the user may change
// here, the I2C address and the RS-232 baud rate.
#include "app_services.h"
#include "device_property_text.h"
#include "panel_controls.h"
#include "window_panels.h"

namespace {

constexpr int32_t CATEGORY = 1;
constexpr int REFRESH_BUTTON = 1007;

struct Field {
    int id;
    int32_t setting;
};

// In the order of the exchanges.
const Field FIELDS[] = {{1005, 1}, {1006, 3}, {1003, 4},  {1002, 5}, {1004, 6},
                        {1008, 8}, {1011, 9}, {1025, 10}, {1026, 11}};

void ShowValue(Xrn5816UtilDlg &dlg, const Field &field, uint32_t value)
{
    ShowFieldText(dlg, field.id, DevicePropertyText(field.setting, value));
}

// The two settings written from their field, read back and shown.
struct WriteButton {
    int button;
    // Refers to a row of FIELDS rather than copying it, so the click handlers and the field's id
    // and setting rely on that array's static lifetime.
    const Field &field;
};
// Chosen by position: FIELDS[6] is {1011, 9}, so button 1029 writes setting 9 from field 1011, and
// FIELDS[7] ties button 1030 to setting 10 and field 1025. Inserting or reordering rows in FIELDS
// before these would bind the buttons to other settings.
const WriteButton WRITE_BUTTONS[] = {{1029, FIELDS[6]}, {1030, FIELDS[7]}};

class DevicePropertiesPanel : public WindowPanel
{
  public:
    // The handlers capture this, so the panel must outlive any click that can still reach them.
    explicit DevicePropertiesPanel(Xrn5816UtilDlg &dlg) : m_dlg(dlg)
    {
        OnClicked(dlg, REFRESH_BUTTON, [this] { OnRefresh(); });
        for (const WriteButton &write : WRITE_BUTTONS)
            OnClicked(dlg, write.button, [this, &write] { OnWrite(write.field); });
    }

    void Clear() override
    {
        // Both lists are kept by hand beside FIELDS: a row added there needs its id here too, or
        // its old value survives a clear.
        BlankFields(m_dlg, {1025, 1011, 1005, 1006, 1004, 1008, 1003, 1026, 1002});
        EnableControls(m_dlg, {REFRESH_BUTTON, 1025, 1030, 1011, 1029, 1005, 1006, 1004, 1008, 1003, 1026, 1002},
                       m_dlg.OperationalMode() >= 0);
        m_dlg.App().PumpPendingMessages();
    }

    void Refresh() override
    {
        // Blanking comes first, so when a read fails the fields after it show nothing instead of
        // values from an earlier refresh.
        Clear();
        if (m_dlg.OperationalMode() < 0)
            return;
        for (const Field &field : FIELDS) {
            uint32_t value = 0;
            const XrnResult result = XrnGetValue(CATEGORY, field.setting, 0, &value);
            if (result != XRN_OK)
                return FailCommand(m_dlg, result);
            ShowValue(m_dlg, field, value);
            m_dlg.App().PumpPendingMessages();
        }
    }

  private:
    void OnRefresh()
    {
        RunCommand(m_dlg, [this] { Refresh(); });
    }

    void OnWrite(const Field &field)
    {
        RunCommand(m_dlg, [this, &field] {
            int32_t number = 0;
            // Unusable text is refused before any exchange with the module.
            if (!FieldNumberFor(m_dlg.Edit(field.id), CATEGORY, field.setting, &number))
                return RefuseField(m_dlg.Edit(field.id));
            uint32_t value = 0;
            const XrnResult result = WriteAndReadBack(CATEGORY, field.setting, number, &value);
            if (result != XRN_OK)
                return FailCommand(m_dlg, result);
            // Shows the value read back, not the number typed.
            ShowValue(m_dlg, field, value);
        });
    }

    Xrn5816UtilDlg &m_dlg;
};

} // namespace

std::unique_ptr<WindowPanel> MakeDevicePropertiesPanel(Xrn5816UtilDlg &dlg)
{
    return std::make_unique<DevicePropertiesPanel>(dlg);
}
