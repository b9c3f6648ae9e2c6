// Shows the main window, the About box and the Change IP Address template
// as the builder makes it, grabs each into a PNG file in OUT_DIR (window.png,
// about.png, change_ip_address.png) and quits; used by tools/screenshot.sh
// under a virtual X server.
//   xrn-window-shot OUT_DIR [--values | --connect]
// --values fills the fields with typical texts of the widest kind, to judge
// whether they fit.
// --connect lets the window connect to the port stored in the profile, as
// the program does, waits until the module is confirmed and the panels are
// filled (status line "OK", firmware version shown), grabs the window into
// connected.png and lists on standard output the ids of the fields that
// stayed empty.
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTextStream>
#include <QTimer>

#include "about_dlg.h"
#include "app_resources.h"
#include "qv_edit.h"
#include "xrn5816_util_app.h"
#include "xrn5816_util_dlg.h"

namespace {

struct SampleValue {
    int id;
    const char *text;
};

const SampleValue SAMPLE_VALUES[] = {
    {1001, "COM port opened successfully!"},
    {1005, "v12"},
    {1006, "v2.3"},
    {1003, "4294.967.295"},
    {1002, "XRN-5816"},
    {1004, "v12.34"},
    {1008, "2017.11"},
    {1011, "0x42"},
    {1025, "115200"},
    {1026, "1"},
    {1009, "1"},
    {1022, "0"},
    {1028, "1234"},
    {1088, "214748364"},
    {1091, "38000000"},
    {1090, "0"},
    {1092, "27000000"},
    {1089, "4294967296"},
    {1102, "0"},
    {1103, "12"},
    {1104, "0"},
    {1016, "192.168.100.200"},
    {1015, "255.255.255.0"},
    {1017, "192.168.100.1"},
    {1014, "0"},
    {1019, "12.34.56.78.9A.BC"},
    {1024, "2"},
    {1113, "2001:db8:1234:5678::abcd"},
    {1114, "64"},
    {1115, "fe80::1"},
    {1112, "1"},
    {1141, "0"},
    {1082, "0"},
    {1081, "1"},
    {1083, "0"},
    {1085, "38000000"},
    {1086, "123456789012"},
    {1087, "0"},
    {1128, "1"},
    {1124, "0"},
    {1126, "80"},
    {1129, "1"},
    {1101, "1"},
    {1130, "1"},
    {1131, "0"},
    {1059, "1"},
    {1061, "10"},
    {1065, "10"},
    {1067, "239.255.100.200"},
    {1069, "0"},
    {1070, "5000"},
    {1072, "7"},
    {1074, "1"},
    {1076, "3"},
    {1077, "0"},
    {1078, "64"},
    {1060, "ff02:1234:5678::abcd:1"},
    {1121, "1"},
    {1096, "/home/technician/firmware/xrn5816_v2_3.xrn"},
    {1098, "712"},
};

bool Grab(QWidget &widget, const QString &path)
{
    if (!widget.grab().save(path, "PNG")) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        return false;
    }
    QTextStream(stdout) << "wrote " << path << "\n";
    return true;
}

// Waits for the connected window and grabs it; true when the picture was
// written.
bool ShootConnected(Xrn5816UtilApp &app, Xrn5816UtilDlg &window, const QDir &out)
{
    const int TIMEOUT_MS = 60000;
    // The panels refresh one after another; the last groups fill a little
    // after the firmware version.
    const int SETTLE_MS = 2000;
    bool ok = false;
    QElapsedTimer clock;
    clock.start();
    qint64 filledAt = -1;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const bool filled = window.StatusLine()->text() == QLatin1String("OK") &&
                            window.Edit(1006) && !window.Edit(1006)->text().isEmpty();
        if (filled && filledAt < 0)
            filledAt = clock.elapsed();
        if (filled && clock.elapsed() - filledAt >= SETTLE_MS) {
            poll.stop();
            ok = Grab(window, out.filePath(QStringLiteral("connected.png")));
            QStringList empty;
            for (QLineEdit *field : window.findChildren<QLineEdit *>()) {
                if (field->isVisible() && field->text().isEmpty())
                    empty << field->objectName();
            }
            QTextStream(stdout) << "status line: " << window.StatusLine()->text() << "\n"
                                << "empty fields: " << (empty.isEmpty() ? QStringLiteral("none") : empty.join(u' '))
                                << "\n";
            app.quit();
        } else if (clock.elapsed() > TIMEOUT_MS) {
            poll.stop();
            QTextStream(stderr) << "the window did not connect within " << TIMEOUT_MS / 1000
                                << " s; status line: " << window.StatusLine()->text() << "\n";
            Grab(window, out.filePath(QStringLiteral("connected.png")));
            app.quit();
        }
    });
    poll.start();
    app.exec();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    Xrn5816UtilApp app(argc, argv);
    QStringList folders;
    bool values = false;
    bool connect = false;
    for (const QString &argument : app.arguments().mid(1)) {
        if (argument == QLatin1String("--values"))
            values = true;
        else if (argument == QLatin1String("--connect"))
            connect = true;
        else
            folders << argument;
    }
    if (folders.size() != 1) {
        QTextStream(stderr) << "usage: xrn-window-shot OUT_DIR [--values | --connect]\n";
        return 2;
    }
    const QDir out(folders.front());

    if (connect) {
        app.FindComPorts();
        Xrn5816UtilDlg window(app);
        window.show();
        return ShootConnected(app, window, out) ? 0 : 1;
    }

    Xrn5816UtilDlg window(app);
    if (values) {
        for (const SampleValue &sample : SAMPLE_VALUES) {
            if (QvEdit *field = window.Edit(sample.id))
                field->SetValueText(QString::fromUtf8(sample.text));
        }
    }
    window.show();
    AboutDlg about(app.GetFileVersionText(), &window);
    about.show();
    QDialog changeIpAddress;
    BuildDialog(changeIpAddress, *FindDialogTemplate(135), LoadAppIcon);
    changeIpAddress.show();

    bool ok = true;
    QTimer::singleShot(800, &app, [&] {
        ok = Grab(window, out.filePath(QStringLiteral("window.png")));
        ok = Grab(about, out.filePath(QStringLiteral("about.png"))) && ok;
        ok = Grab(changeIpAddress, out.filePath(QStringLiteral("change_ip_address.png"))) && ok;
        app.quit();
    });
    app.exec();
    return ok ? 0 : 1;
}
