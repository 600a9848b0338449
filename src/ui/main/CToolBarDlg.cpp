#include "main/CToolBarDlg.h"

#include "controls/CButtonST.h"
#include "main/DialogUnits.h"
#include "main/Resources.h"

#include <QAction>

#include <iterator>

namespace {

struct ButtonSpec
{
    int id;
    const char* caption;
    QRect dialogUnits; // x, y, width, height
    const char* icon;
};

const ButtonSpec kButtons[CToolBarDlg::kButtonCount] = {
    {CToolBarDlg::IDC_TB_START, "开始录像", QRect(0, 0, 39, 38), ":/icons/start.png"},
    {CToolBarDlg::IDC_TB_STOP, "停止录像", QRect(42, 0, 39, 38), ":/icons/stop.png"},
    {CToolBarDlg::IDC_TB_SNAPSHOT, "拍取照片", QRect(84, 0, 39, 38), ":/icons/snapshot.png"},
    {CToolBarDlg::IDC_TB_OPTIONS, "选项设置", QRect(126, 0, 39, 38), ":/icons/options.png"},
    {CToolBarDlg::IDC_TB_UPDATE, "更新软件", QRect(168, 0, 39, 38), ":/icons/update.png"},
    {CToolBarDlg::IDC_TB_HELP, "查看帮助", QRect(210, 0, 39, 38), ":/icons/help.png"},
    {CToolBarDlg::IDC_TB_PLAYBACK, "录像回放", QRect(252, 0, 39, 38), ":/icons/playback.png"},
};

} // namespace

CToolBarDlg::CToolBarDlg(QWidget* parent) : QWidget(parent)
{
    InitTorvaneResources();
    setObjectName("toolBar");
    setAttribute(Qt::WA_StyledBackground);
    setFont(ShellDialogFont());
    const DialogBaseUnits base = BaseUnitsOf(font());
    resize(DialogUnitsToPixels(QSize(451, 38), base));
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        const ButtonSpec& spec = kButtons[i];
        auto* button = new CButtonST(this);
        button->setObjectName(QStringLiteral("button%1").arg(spec.id));
        button->setText(QString::fromUtf8(spec.caption));
        button->setGeometry(DialogUnitsToPixels(spec.dialogUnits, base));
        button->LoadIcons(QString::fromLatin1(spec.icon));
        m_buttons[i] = button;
    }
}

CButtonST* CToolBarDlg::Button(int id) const
{
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        if (kButtons[i].id == id) {
            return m_buttons[i];
        }
    }
    return nullptr;
}

void CToolBarDlg::SetAction(int id, QAction* action)
{
    CButtonST* button = Button(id);
    // The button shows the action's icon text: the caption stays the template's,
    // while the menu shows the action's own text. The icon stays the button's
    // (drawn from LoadIcons), so the menu gains no icon column.
    action->setIconText(button->text());
    button->setDefaultAction(action);
}

bool CToolBarDlg::IsStartEnabled() const
{
    return Button(IDC_TB_START)->isEnabled();
}

void CToolBarDlg::SetRunning(bool running)
{
    SetStartEnabled(!running);
    for (int id : {IDC_TB_STOP, IDC_TB_SNAPSHOT}) {
        CButtonST* button = Button(id);
        if (QAction* action = button->defaultAction())
            action->setEnabled(running); // and the menu item, the same action
        else
            button->setEnabled(running);
    }
}

void CToolBarDlg::SetStartEnabled(bool enabled)
{
    CButtonST* start = Button(IDC_TB_START);
    if (QAction* action = start->defaultAction()) {
        action->setEnabled(enabled); // the menu item follows: it is the same action
    } else {
        start->setEnabled(enabled);
    }
}
