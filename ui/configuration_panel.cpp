// "Cat 2 - Configuration": which application the module runs (its change
// restarts the module), volatile storage, "Store" (persist all settings to
// flash) and the number of flash writes. The panel keeps the window's
// application value, which gates the writes of the other panels.
#include "app_services.h"
#include "panel_controls.h"
#include "temp_string.h"
#include "window_panels.h"

namespace {

constexpr int32_t CATEGORY = 2;
constexpr int32_t SETTING_APPLICATION = 2;
constexpr int32_t SETTING_VOLATILE_STORAGE = 3;
constexpr int32_t SETTING_PERSIST_ALL = 4;
constexpr int32_t SETTING_FLASH_WRITES = 5;

constexpr int APPLICATION_FIELD = 1009;
constexpr int VOLATILE_STORAGE_FIELD = 1022;
constexpr int FLASH_WRITES_FIELD = 1028;
constexpr int REFRESH_BUTTON = 1010;
constexpr int APPLICATION_BUTTON = 1012;
constexpr int VOLATILE_STORAGE_BUTTON = 1023;
constexpr int STORE_BUTTON = 1020;

class ConfigurationPanel : public WindowPanel
{
  public:
    explicit ConfigurationPanel(Xrn5816UtilDlg &dlg) : m_dlg(dlg)
    {
        OnClicked(dlg, REFRESH_BUTTON, [this] { OnRefresh(); });
        OnClicked(dlg, APPLICATION_BUTTON, [this] { OnWriteApplication(); });
        OnClicked(dlg, VOLATILE_STORAGE_BUTTON, [this] { OnWriteVolatileStorage(); });
        OnClicked(dlg, STORE_BUTTON, [this] { OnStore(); });
    }

    // "Store" is never disabled.
    void Clear() override
    {
        for (int id : {APPLICATION_FIELD, VOLATILE_STORAGE_FIELD, FLASH_WRITES_FIELD})
            ShowFieldText(m_dlg, id, "");
        EnableControls(m_dlg,
                       {REFRESH_BUTTON, APPLICATION_FIELD, APPLICATION_BUTTON, VOLATILE_STORAGE_FIELD,
                        VOLATILE_STORAGE_BUTTON, FLASH_WRITES_FIELD},
                       m_dlg.OperationalMode() >= 0);
        m_dlg.App().PumpPendingMessages();
    }

    void Refresh() override
    {
        Clear();
        if (m_dlg.OperationalMode() < 0)
            return;

        uint32_t value = 0;
        XrnResult result = XrnGetValue(CATEGORY, SETTING_APPLICATION, 0, &value);
        if (result != XRN_OK)
            return Fail(result);
        m_dlg.SetApplicationValue(int32_t(value));
        ShowFieldText(m_dlg, APPLICATION_FIELD, TempString("%d", int32_t(value)));
        m_dlg.App().PumpPendingMessages();

        result = XrnGetValue(CATEGORY, SETTING_VOLATILE_STORAGE, 0, &value);
        if (result != XRN_OK)
            return Fail(result);
        ShowFieldText(m_dlg, VOLATILE_STORAGE_FIELD, TempString("%d", int32_t(value)));

        // The count is shown whatever the read gave: a failed read shows 0.
        XrnGetValue(CATEGORY, SETTING_FLASH_WRITES, 0, &value);
        ShowFieldText(m_dlg, FLASH_WRITES_FIELD, TempString("%d", int32_t(value)));
        m_dlg.App().PumpPendingMessages();
    }

  private:
    void Fail(XrnResult result) { FailCommand(m_dlg, result); }

    void OnRefresh()
    {
        RunCommand(m_dlg, [this] { Refresh(); });
    }

    // The module restarts after a change of application; the reconnection
    // runs whatever the write gave.
    void OnWriteApplication()
    {
        RunCommand(m_dlg, [this] {
            m_dlg.StatusLine()->SetValueText("Writing to Application - Unit will reboot");
            m_dlg.App().PumpPendingMessages();
            XrnSetValue(CATEGORY, SETTING_APPLICATION, 0, FieldNumber(m_dlg, APPLICATION_FIELD));
            m_dlg.RebootAndReconnect();
        });
    }

    // Neither exchange is reported, and the read-back runs whatever the
    // write gave; the field shows what was read (0 when nothing came).
    void OnWriteVolatileStorage()
    {
        RunCommand(m_dlg, [this] {
            m_dlg.App().PumpPendingMessages();
            XrnSetValue(CATEGORY, SETTING_VOLATILE_STORAGE, 0, FieldNumber(m_dlg, VOLATILE_STORAGE_FIELD));
            uint32_t value = 0;
            XrnGetValue(CATEGORY, SETTING_VOLATILE_STORAGE, 0, &value);
            ShowFieldText(m_dlg, VOLATILE_STORAGE_FIELD, TempString("%d", int32_t(value)));
        });
    }

    // Only in the normal application; nothing is read back.
    void OnStore()
    {
        if (m_dlg.ApplicationValue() != 1 || m_dlg.IsBusy())
            return;
        m_dlg.SetBusy(true);
        const XrnResult result = XrnSetValue(CATEGORY, SETTING_PERSIST_ALL, 0, 1);
        m_dlg.SetBusy(false);
        if (result != XRN_OK)
            ReportCommError(result);
    }

    Xrn5816UtilDlg &m_dlg;
};

} // namespace

std::unique_ptr<WindowPanel> MakeConfigurationPanel(Xrn5816UtilDlg &dlg)
{
    return std::make_unique<ConfigurationPanel>(dlg);
}
