// The About box (template 100): the program's icon, its name and version,
// a line about what it does, and OK.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

class AboutDlg : public QDialog
{
    Q_OBJECT

  public:
    static constexpr int TEMPLATE_ID = 100;
    static constexpr int VERSION_LABEL = 1111;

    // `versionText` is GetFileVersionText of the application; the label
    // shows "Xrn5816Util v<versionText>".
    explicit AboutDlg(const QString &versionText, QWidget *parent = nullptr);
    ~AboutDlg() override;

    QLabel *VersionLabel() const { return m_versionLabel; }

  private:
    QLabel *m_versionLabel = nullptr;
};
