// Shows the main window and the About box, grabs each into a PNG file and
// quits; used by tools/screenshot.sh under a virtual X server.
//   xrn-window-shot WINDOW.png [ABOUT.png] [--values]
// --values fills the fields with typical texts of the widest kind, to judge
// whether they fit.
#include <QDialog>
#include <QTextStream>
#include <QTimer>

#include "about_dlg.h"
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
    {1005, "v12"}, {1006, "v2.3"}, {1003, "4294.967.295"}, {1002, "XRN-5816"}, {1004, "v12.34"},
    {1008, "2017.11"}, {1011, "0x42"}, {1025, "115200"}, {1026, "1"}, {1009, "1"}, {1022, "0"}, {1028, "1234"},
    {1088, "214748364"}, {1091, "38000000"}, {1090, "0"}, {1092, "27000000"},
    {1089, "4294967296"}, {1102, "0"}, {1103, "12"}, {1104, "0"},
    {1016, "192.168.100.200"}, {1015, "255.255.255.0"}, {1017, "192.168.100.1"}, {1014, "0"},
    {1019, "12.34.56.78.9A.BC"}, {1024, "2"}, {1113, "2001:db8:1234:5678::abcd"}, {1114, "64"},
    {1115, "fe80::1"}, {1112, "1"}, {1141, "0"},
    {1082, "0"}, {1081, "1"}, {1083, "0"}, {1085, "38000000"}, {1086, "123456789012"}, {1087, "0"}, {1128, "1"},
    {1124, "0"}, {1126, "80"}, {1129, "1"}, {1101, "1"}, {1130, "1"}, {1131, "0"},
    {1059, "1"}, {1061, "10"}, {1065, "10"}, {1067, "239.255.100.200"}, {1069, "0"}, {1070, "5000"},
    {1072, "7"}, {1074, "1"}, {1076, "3"}, {1077, "0"}, {1078, "64"}, {1060, "ff02:1234:5678::abcd:1"},
    {1121, "1"}, {1096, "/home/technician/firmware/xrn5816_v2_3.xrn"}, {1098, "712"},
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

} // namespace

int main(int argc, char **argv)
{
    Xrn5816UtilApp app(argc, argv);
    QStringList files;
    bool values = false;
    for (const QString &argument : app.arguments().mid(1)) {
        if (argument == QLatin1String("--values"))
            values = true;
        else
            files << argument;
    }
    if (files.isEmpty() || files.size() > 2) {
        QTextStream(stderr) << "usage: xrn-window-shot WINDOW.png [ABOUT.png] [--values]\n";
        return 2;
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
    if (files.size() == 2)
        about.show();

    bool ok = true;
    QTimer::singleShot(800, &app, [&] {
        ok = Grab(window, files[0]);
        if (files.size() == 2)
            ok = Grab(about, files[1]) && ok;
        app.quit();
    });
    app.exec();
    return ok ? 0 : 1;
}
