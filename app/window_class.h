// The window's class on X11 (WM_CLASS), which a desktop matches against the
// desktop entry's StartupWMClass to show the entry's name and icon for the
// window. The toolkit makes it from the argument list's program name and the
// application name, which is not the product's name on disk: each top-level
// window the program opens gets "roduvo", "roduvo" instead, before it is
// first shown. Elsewhere (Wayland: the desktop file name) nothing is done.
#pragma once

class QWidget;

// Names the class of window and of every top-level window made after it.
void nameWindowClass(QWidget& window);
