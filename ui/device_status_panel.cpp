// "Device status": the transport-stream rate and the dropped-packet count of
// all four ASI input ports side by side.
#include <QAbstractButton>
#include <QObject>

#include "app_services.h"
#include "asi_settings.h"
#include "panel_controls.h"
#include "qv_edit.h"
#include "window_panels.h"
#include "xrn5816_util_dlg.h"

namespace {

constexpr int REFRESH_BUTTON = 1032;

// One port's row: its index and its two fields. The TS rate ids are not in
// numeric order.
struct StatusRow {
    int32_t index;
    int rateField;
    int droppedField;
};
constexpr StatusRow STATUS_ROWS[] = {{0, 1088, 1089}, {1, 1091, 1102}, {2, 1090, 1103}, {3, 1092, 1104}};

// The columns, read one after the other, each for the four ports in turn.
struct StatusColumn {
    int32_t setting;
    AsiWidth width;
    int StatusRow::*field;
};
constexpr StatusColumn STATUS_COLUMNS[] = {
    {4, AsiWidth::Value32, &StatusRow::rateField},       // "TS rate"
    {14, AsiWidth::Counter64, &StatusRow::droppedField}, // "Bitrate overflow count"
};

class DeviceStatusPanel : public QObject, public WindowPanel
{
  public:
    explicit DeviceStatusPanel(Xrn5816UtilDlg &dlg) : m_dlg(dlg)
    {
        if (QAbstractButton *button = dlg.Button(REFRESH_BUTTON))
            connect(button, &QAbstractButton::clicked, this, &DeviceStatusPanel::OnRefreshClicked);
    }

    void Clear() override
    {
        // Enabled whenever a module is connected, whatever its mode; only
        // mode 0 fills it.
        const bool enable = m_dlg.OperationalMode() >= 0;
        for (const StatusRow &row : STATUS_ROWS) {
            for (const StatusColumn &column : STATUS_COLUMNS) {
                if (QvEdit *field = m_dlg.Edit(row.*column.field)) {
                    field->SetValueText(QString());
                    field->EnableEdit(enable);
                }
            }
        }
        if (QAbstractButton *button = m_dlg.Button(REFRESH_BUTTON))
            button->setEnabled(enable);
    }

    void Refresh() override
    {
        Clear();
        if (m_dlg.OperationalMode() != 0 || m_dlg.ApplicationValue() != 1)
            return;
        for (const StatusColumn &column : STATUS_COLUMNS) {
            for (const StatusRow &row : STATUS_ROWS) {
                const XrnResult result =
                    ShowAsiSetting(m_dlg.Edit(row.*column.field), column.setting, row.index, column.width);
                if (result != XRN_OK) {
                    FailCommand(m_dlg, result);
                    return;
                }
                m_dlg.App().PumpPendingMessages();
            }
        }
    }

  private:
    void OnRefreshClicked()
    {
        if (m_dlg.IsBusy())
            return;
        m_dlg.SetBusy(true);
        Refresh();
        m_dlg.SetBusy(false);
    }

    Xrn5816UtilDlg &m_dlg;
};

} // namespace

std::unique_ptr<WindowPanel> MakeDeviceStatusPanel(Xrn5816UtilDlg &dlg)
{
    return std::make_unique<DeviceStatusPanel>(dlg);
}
