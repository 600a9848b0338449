#include "main/WindowPlacement.h"

#include "app/Settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace {

// The window manager's frame around the client area. Known once the window
// has been shown; before, an estimate from the style's title bar.
QSize FrameExtra(const QWidget& window)
{
    const QSize known = window.frameGeometry().size() - window.geometry().size();
    if (window.isVisible() || !known.isEmpty())
        return known;
    const int border = window.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window);
    const int title = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QSize(2 * border, title + 2 * border);
}

} // namespace

QRect FitIntoArea(const QRect& rect, const QSize& frameExtra, const QRect& area)
{
    const QSize room = (area.size() - frameExtra).expandedTo(QSize(1, 1));
    QRect fitted(rect.topLeft(), rect.size().boundedTo(room));
    fitted.moveCenter(area.center());
    // The title bar is above the client: a window as tall as the area moves
    // down until its frame's top is in the area.
    const int above = frameExtra.height() - frameExtra.width() / 2;
    if (fitted.top() - above < area.top())
        fitted.moveTop(area.top() + above);
    return fitted;
}

void RestoreWindowPlacement(QWidget& window, int minExtent)
{
    const Settings settings;
    const int left = settings.Get(Settings::kWindowLeft);
    const int top = settings.Get(Settings::kWindowTop);
    const int right = settings.Get(Settings::kWindowRight);
    const int bottom = settings.Get(Settings::kWindowBottom);
    QRect target(window.geometry().topLeft(), window.size());
    if (right - left > minExtent && bottom - top > minExtent)
        target = QRect(left, top, right - left, bottom - top);

    // The monitor that holds the stored rectangle; only its size and
    // monitor survive a restart.
    QScreen* screen = QGuiApplication::screenAt(target.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        target = FitIntoArea(target, FrameExtra(window), screen->availableGeometry());
    window.setGeometry(target);
    if (settings.Get(Settings::kWindowMaximized) != 0)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void SaveWindowPlacement(const QWidget& window)
{
    const bool maximized = window.isMaximized();
    // A maximised window's own rectangle is the screen's: keep the one it returns to.
    const QRect rect =
        maximized && window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    const Settings settings;
    settings.Set(Settings::kWindowLeft, rect.left());
    settings.Set(Settings::kWindowTop, rect.top());
    settings.Set(Settings::kWindowRight, rect.left() + rect.width());
    settings.Set(Settings::kWindowBottom, rect.top() + rect.height());
    settings.Set(Settings::kWindowMaximized, maximized ? 1 : 0);
}
