#pragma once

#include <QWidget>

#include <array>

class CButtonST;
class QAction;

// The toolbar panel along the top of the main window: seven image buttons with
// their captions and icons. The commands are the main window's actions, the
// same ones its menu shows (SetAction); the panel keeps no state of its own.
class CToolBarDlg : public QWidget
{
    Q_OBJECT

  public:
    enum ButtonId : int
    {
        IDC_TB_START = 1000,
        IDC_TB_STOP = 1001,
        IDC_TB_SNAPSHOT = 1002,
        IDC_TB_OPTIONS = 1003,
        IDC_TB_UPDATE = 1004,
        IDC_TB_HELP = 1006,
        IDC_TB_PLAYBACK = 1007,
    };
    static constexpr int kButtonCount = 7;

    explicit CToolBarDlg(QWidget* parent = nullptr);

    CButtonST* Button(int id) const;

    // The button triggers the action, follows its enabled state and keeps its
    // own caption (as the action's icon text) and icon.
    void SetAction(int id, QAction* action);

    // The start command's state, which its menu item shares.
    bool IsStartEnabled() const;
    void SetStartEnabled(bool enabled);
    // What can act: start while no run is going, stop and snapshot while one is.
    void SetRunning(bool running);

  private:
    std::array<CButtonST*, kButtonCount> m_buttons{};
};
