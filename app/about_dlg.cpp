/*
 * Builds the box from its template, then finds the built controls by name to fill in the version
 * and connect OK, so BuildDialog has to run before the lookups.
 */
#include "about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app_resources.h"
#include "temp_string.h"

AboutDlg::AboutDlg(const QString &versionText, QWidget *parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Without a template the dialog gets no controls; the lookups below then find nothing and are
    // skipped.
    if (const DlgTemplate *dlgTemplate = FindDialogTemplate(TEMPLATE_ID))
        BuildDialog(*this, *dlgTemplate, LoadAppIcon);

    m_versionLabel = findChild<QLabel *>(DlgControlName(VERSION_LABEL));
    if (m_versionLabel) {
        const TempString text("Xrn5816Util v%s", versionText.toUtf8().constData());
        m_versionLabel->setText(QString::fromUtf8(text.Text()));
    }
    if (auto *ok = findChild<QPushButton *>(DlgControlName(1)))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

AboutDlg::~AboutDlg() = default;
