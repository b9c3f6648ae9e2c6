// "Cat 2 - Configuration": which application the module runs (its change
// restarts the module), volatile storage, "Store" (persist all settings to
// flash) and the number of flash writes. The panel keeps the window's
// application value, which gates the writes of the other panels.
#include <utility>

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
        BlankFields(m_dlg, {APPLICATION_FIELD, VOLATILE_STORAGE_FIELD, FLASH_WRITES_FIELD});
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

        // A failed read of either leaves its field blank: a 0 shown there
        // would look like the module's count.
        for (const auto &[setting, field] : {std::pair{SETTING_VOLATILE_STORAGE, VOLATILE_STORAGE_FIELD},
                                             std::pair{SETTING_FLASH_WRITES, FLASH_WRITES_FIELD}}) {
            result = XrnGetValue(CATEGORY, setting, 0, &value);
            if (result != XRN_OK)
                return Fail(result);
            ShowFieldText(m_dlg, field, TempString("%d", int32_t(value)));
        }
        m_dlg.App().PumpPendingMessages();
    }

  private:
    void Fail(XrnResult result) { FailCommand(m_dlg, result); }

    void OnRefresh()
    {
        RunCommand(m_dlg, [this] { Refresh(); });
    }

    // The module restarts after a change of application. The window waits
    // for it unless the write surely did not reach it: a text that is no
    // application value is refused before anything is sent, and a write the
    // module refused or that was not sent is reported like any other. A
    // write without a readable reply may have been taken, and the module
    // may be restarting: the failure is shown, and the restart followed, so
    // that the window then shows the application the module runs.
    void OnWriteApplication()
    {
        RunCommand(m_dlg, [this] {
            int32_t application = 0;
            if (!FieldNumberFor(m_dlg.Edit(APPLICATION_FIELD), CATEGORY, SETTING_APPLICATION, &application))
                return RefuseField(m_dlg.Edit(APPLICATION_FIELD));
            const XrnResult result = XrnSetValue(CATEGORY, SETTING_APPLICATION, 0, application);
            const bool replyLost = XrnReplyLost(result);
            if (result != XRN_OK && !replyLost)
                return Fail(result);
            if (replyLost)
                ReportCommError(result);
            m_dlg.StatusLine()->SetValueText("Writing to Application - Unit will reboot");
            m_dlg.App().PumpPendingMessages();
            m_dlg.RebootAndReconnect();
        });
    }

    // Written and read back like the device properties' settings: a failed
    // exchange is reported, and the field shows only a value the module sent.
    void OnWriteVolatileStorage()
    {
        RunCommand(m_dlg, [this] {
            int32_t number = 0;
            if (!FieldNumberFor(m_dlg.Edit(VOLATILE_STORAGE_FIELD), CATEGORY, SETTING_VOLATILE_STORAGE, &number))
                return RefuseField(m_dlg.Edit(VOLATILE_STORAGE_FIELD));
            uint32_t value = 0;
            const XrnResult result = WriteAndReadBack(CATEGORY, SETTING_VOLATILE_STORAGE, number, &value);
            if (result != XRN_OK)
                return Fail(result);
            ShowFieldText(m_dlg, VOLATILE_STORAGE_FIELD, TempString("%d", int32_t(value)));
        });
    }

    // Only in the normal application of a module the window has confirmed
    // (the application value is that of the last module read, which may not
    // be the device on the port now); nothing is read back.
    void OnStore()
    {
        if (m_dlg.OperationalMode() < 0 || m_dlg.ApplicationValue() != 1 || m_dlg.IsBusy())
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
