/*
 * Builds the panes' text labels; a parent, when given, owns and deletes the label.
 */
#include "app/OutputPaneLabel.h"

#include <QLabel>

namespace vq {

QLabel* makeOutputPaneLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace vq
