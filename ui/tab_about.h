// The About page: product name, credits, copyright, links and purpose.
#pragma once

#include <QWidget>

class TabAbout : public QWidget {
    Q_OBJECT
  public:
    TabAbout();
};
