#pragma once

#include <QWidget>

namespace vq {

// The part of the window that belongs to one output kind (device and level,
// port, interfaces, ...). A pane is made for one encoder and talks to it only
// through that kind's narrow interface; the window drops it before the encoder
// goes away.
class OutputPane : public QWidget {
  public:
    using QWidget::QWidget;

    // Brings the details up to date (on the encoder's announcements and a few
    // times a second, since status has no announcements of its own).
    virtual void refresh() {}
};

}  // namespace vq
