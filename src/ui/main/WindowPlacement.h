#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Where the main window comes back: the size of the rectangle stored in
// section "window" of the settings, made to fit (with its frame) the work
// area of the monitor it lay on, centred there, maximised again when it was
// closed maximised.

// rect shrunk, where needed, so that it with a frame of frameExtra fits in
// area; then centred in area.
QRect FitIntoArea(const QRect& rect, const QSize& frameExtra, const QRect& area);

// Restores the stored placement onto window (not yet shown: a maximised one
// shows maximised). A stored rectangle of minExtent pixels or less either
// way is ignored: the window keeps its size and is centred.
void RestoreWindowPlacement(QWidget& window, int minExtent);

// Stores window's placement: the rectangle it has, or when maximised the one
// it returns to, and whether it is maximised.
void SaveWindowPlacement(const QWidget& window);
