#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vq {

class ViewController;

// The outputs of the set, one row each: whether it sends (a check box), its
// kind and where it goes, its offset (edited in place, as --output takes it)
// and a status light with the reason it does not send. Add makes an output of
// a chosen kind; Remove drops the selected one. Edits go through the
// controller, which keeps them.
class OutputsList : public QWidget {
    Q_OBJECT

  public:
    explicit OutputsList(ViewController& controller, QWidget* parent = nullptr);

    QTreeWidget* tree() const { return tree_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    // What the last edit could not do; empty when it was done.
    QLabel* problemLabel() const { return problemLabel_; }

    // Brings the rows up to date with the set and each output's status.
    void refresh();
    // The output of the selected row (the first when none is), 0 when the set
    // is empty.
    int selectedId() const;

    enum Column { kOutputColumn = 0, kOffsetColumn = 1, kStatusColumn = 2 };

  signals:
    // Another output was picked: the window shows its pane.
    void picked(int id);

  private:
    void onItemChanged(QTreeWidgetItem* item, int column);
    void showProblem(const std::string& problem);

    ViewController& controller_;
    QTreeWidget* tree_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QLabel* problemLabel_;
    bool filling_ = false;  // rows being written by refresh, not edited by the user
};

}  // namespace vq
