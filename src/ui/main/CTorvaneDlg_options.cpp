#include "main/CTorvaneDlg.h"

#include "options/COptionsDlg.h"
#include "recording/CPreviewCell.h"

// Menu item and toolbar button. The dialog writes config.ini and the logon entry
// itself.
void CTorvaneDlg::OnMenuOptions()
{
    // Owned by the main window so it stays above it when "topmost" is on.
    COptionsDlg dialog(this);
    // The detection areas are painted over the cameras' live pictures, and
    // the one being edited is shown on its live cell meanwhile.
    for (size_t slot = 0; slot < m_cells.size() && slot < m_cameraNumbers.size(); ++slot)
        dialog.SetCameraPicture(m_cameraNumbers[slot] - 1, m_cells[slot]->CurrentPicture());
    connect(&dialog, &COptionsDlg::areaShown, this, [this](int deviceIndex, const DetectionArea& area) {
        for (size_t slot = 0; slot < m_cells.size() && slot < m_cameraNumbers.size(); ++slot)
            m_cells[slot]->ShowDetectionArea(
                m_cameraNumbers[slot] == deviceIndex + 1 ? std::optional<DetectionArea>(area) : std::nullopt);
    });
    dialog.AnnounceShownArea();
    const int result = dialog.exec();
    for (CPreviewCell* cell : m_cells)
        cell->ShowDetectionArea(std::nullopt);
    if (result == QDialog::Accepted) {
        // Web access follows its settings at once (switched on or off, another port).
        m_service.RestartWebAccess();
    }
}
