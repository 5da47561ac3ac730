#pragma once

class QLabel;
class QWidget;

namespace vq {

// A selectable label that wraps: the panes' way of showing addresses and reasons.
QLabel* makeOutputPaneLabel(QWidget* parent);

}  // namespace vq
