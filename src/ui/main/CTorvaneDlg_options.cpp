#include "main/CTorvaneDlg.h"

#include "options/COptionsDlg.h"

// Menu item and toolbar button. The dialog writes config.ini and the logon entry
// itself.
void CTorvaneDlg::OnMenuOptions()
{
    // Owned by the main window so it stays above it when "topmost" is on.
    COptionsDlg dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        // Web access follows its settings at once (switched on or off, another port).
        m_service.RestartWebAccess();
    }
}
