/*
 * Asks Qt for the serial ports present and passes their names, not device paths, through a prefix
 * filter.
 */
#include "com_port_discovery.h"

#include <QSerialPortInfo>

QStringList SkipPrinterPorts(const QStringList &names)
{
    QStringList kept;
    // Only the start of the name decides: LPT1 and LPTX are dropped, while ttyLPT1 stays.
    for (const QString &name : names) {
        // Case counts: only the capital letters mark a printer port.
        if (!name.startsWith(QLatin1String("LPT"), Qt::CaseSensitive))
            kept.append(name);
    }
    return kept;
}

QStringList FindComPorts()
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names.append(info.portName());
    return SkipPrinterPorts(names);
}
