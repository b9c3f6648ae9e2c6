#include "event_pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

// The pass state belongs to the GUI thread, the only thread that pumps;
// every function looks at it only after making sure it runs there.
QElapsedTimer g_sinceLastPass;  // invalid until the first pass
bool g_owed = false;
void (*g_putOffWork)() = nullptr;  // see SetPutOffWork

bool OnEventThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void RunPass()
{
    g_owed = false;
    g_sinceLastPass.start();
    if (g_putOffWork)
        g_putOffWork();
    QCoreApplication::processEvents();
}

} // namespace

void PumpEvents()
{
    if (!OnEventThread())
        return;
    if (g_sinceLastPass.isValid() && g_sinceLastPass.elapsed() < 2 * EVENT_PASS_PERIOD_MS) {
        g_owed = true;
        return;
    }
    RunPass();
}

void PumpOwedEvents()
{
    if (!OnEventThread())
        return;
    if (g_owed)
        RunPass();
    else if (g_putOffWork)
        g_putOffWork();
}

void PumpEventsAfterRequest()
{
    if (!OnEventThread())
        return;
    const int64_t due = OwedEventPassDueInMs();
    if (due >= 0 && due <= EVENT_PASS_EARLY_MS)
        RunPass();
    else if (g_putOffWork)
        g_putOffWork();
}

void SetPutOffWork(void (*work)())
{
    g_putOffWork = work;
}

int64_t OwedEventPassDueInMs()
{
    if (!OnEventThread() || !g_owed)
        return -1;
    if (!g_sinceLastPass.isValid())
        return 0;
    const qint64 left = EVENT_PASS_PERIOD_MS - g_sinceLastPass.elapsed();
    return left > 0 ? left : 0;
}
