/*
 * Shows the controller's set of outputs as a tree, one row per output, with buttons to add and
 * remove. Data flows in a circle: refresh writes the engine's state into the rows, a user's edit
 * comes back through itemChanged to the controller, and refresh then shows what the engine made of
 * it. The filling_ flag separates the two directions, so that the list's own writes are not taken
 * for edits. Rows carry the output's id, by which the controller is addressed.
 */
#include "app/OutputsList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/ClockState.h"
#include "app/ViewController.h"

namespace vq {
namespace {

// The id is stored as hidden data on the Output column; reads and writes must use that same
// column.
constexpr int kIdRole = Qt::UserRole;
constexpr int kLightSize = 10;

// A light as a status light reads: green sending, the clock's amber and red
// for waiting and failed, its grey for off.
QColor lightColor(engine::OutputStatus::State state, const QPalette& palette) {
    switch (state) {
        case engine::OutputStatus::State::Sending:
            return isDarkPalette(palette) ? QColor(0x66, 0xd1, 0x7a) : QColor(0x1e, 0x8e, 0x3e);
        case engine::OutputStatus::State::Waiting:
            return clockStateColor(ClockState::Waiting, palette);
        case engine::OutputStatus::State::Error:
            return clockStateColor(ClockState::Error, palette);
        case engine::OutputStatus::State::Off:
            break;
    }
    return clockStateColor(ClockState::Stopped, palette);
}

QIcon light(const QColor& color) {
    QPixmap pixmap(kLightSize, kLightSize);
    // A new pixmap's contents are undefined; without this the corners around the disc could show
    // leftovers.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(0, 0, kLightSize, kLightSize);
    return QIcon(pixmap);
}

// A reason wins over the state's name whatever the state is, so a sending output that has one
// shows it too.
QString statusText(const engine::OutputEntry& output) {
    if (!output.status.reason.empty()) {
        return QString::fromStdString(output.status.reason);
    }
    return QString::fromUtf8(engine::outputStateName(output.status.state));
}

}  // namespace

OutputsList::OutputsList(ViewController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      tree_(new QTreeWidget(this)),
      addButton_(new QPushButton(tr("&New Output"), this)),
      removeButton_(new QPushButton(tr("Re&move"), this)),
      problemLabel_(new QLabel(this)) {
    tree_->setObjectName(QStringLiteral("outputsTree"));
    tree_->setColumnCount(3);
    tree_->setHeaderLabels({tr("Output"), tr("Offset"), tr("Status")});
    tree_->setRootIsDecorated(false);
    tree_->setAccessibleName(tr("Outputs"));
    // Otherwise the Status column would take the spare width that is meant for the Output column.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(kOutputColumn, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(kOffsetColumn, QHeaderView::ResizeToContents);
    tree_->header()->setSectionResizeMode(kStatusColumn, QHeaderView::ResizeToContents);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    tree_->setMinimumHeight(tree_->header()->sizeHint().height() * 3);
    // The tree's own size hint is ignored vertically, so a long list scrolls instead of making the
    // window taller. The minimum above still keeps three header heights: 72 pixels for a header of
    // 24.
    tree_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

    auto* kinds = new QMenu(addButton_);
    for (const OutputKind& kind : controller_.kinds().all()) {
        // The name is captured by value because the action outlives the loop's reference. A new
        // output differs from a default configuration only in its kind.
        kinds->addAction(QString::fromStdString(kind.title), this, [this, name = kind.name] {
            engine::OutputConfig config;
            config.kind = name;
            showProblem(controller_.addOutput(config));
            refresh();
        });
    }
    addButton_->setMenu(kinds);
    connect(removeButton_, &QPushButton::clicked, this, [this] {
        if (QTreeWidgetItem* item = tree_->currentItem()) {
            showProblem(controller_.removeOutput(item->data(kOutputColumn, kIdRole).toInt()));
            refresh();
        }
    });
    connect(tree_, &QTreeWidget::itemChanged, this, &OutputsList::onItemChanged);
    // Taking rows away in refresh can move the current row as well; the flag keeps that from being
    // announced as a pick.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] {
        if (!filling_) {
            emit picked(selectedId());
        }
    });

    problemLabel_->setObjectName(QStringLiteral("outputsProblem"));
    problemLabel_->setWordWrap(true);
    problemLabel_->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addButton_);
    buttons->addWidget(removeButton_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);
    layout->addLayout(buttons);
    layout->addWidget(problemLabel_);
    refresh();
}

// Falls back to the first row when none is current, and to 0 when the tree is empty.
int OutputsList::selectedId() const {
    const QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr) {
        item = tree_->topLevelItem(0);
    }
    return item != nullptr ? item->data(kOutputColumn, kIdRole).toInt() : 0;
}

// An empty text means success: it clears and hides the message left by the previous action.
void OutputsList::showProblem(const std::string& problem) {
    problemLabel_->setText(QString::fromStdString(problem));
    problemLabel_->setVisible(!problem.empty());
}

// Rows are matched to outputs by position, and ids are rewritten each time. If outputs 1, 2 and 3
// lose number 2, the third row is deleted and the second becomes output 3.
void OutputsList::refresh() {
    const auto outputs = controller_.engine().outputs();
    // Each changed cell below emits itemChanged; without the flag, onItemChanged would send the
    // values back to the controller and call refresh again from inside itself.
    filling_ = true;
    // Rows follow the set; one being edited keeps its editor.
    while (tree_->topLevelItemCount() > static_cast<int>(outputs.size())) {
        // takeTopLevelItem hands over ownership of the row, so it has to be deleted here.
        delete tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const engine::OutputEntry& output = outputs[i];
        QTreeWidgetItem* item = tree_->topLevelItem(static_cast<int>(i));
        if (item == nullptr) {
            item = new QTreeWidgetItem(tree_);
            // The flags hold for the whole row, so the Output and Status texts can be edited too.
            // Such typing is not stored, and refresh writes the proper text again.
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        }
        item->setData(kOutputColumn, kIdRole, output.id);
        item->setCheckState(kOutputColumn, output.config.enabled ? Qt::Checked : Qt::Unchecked);
        QString name = QString::fromStdString(output.label);
        if (!output.outputName.empty()) {
            name += QStringLiteral(" → ") + QString::fromStdString(output.outputName);
        }
        // Only an output with a rate of its own gets this suffix. Label "LTC", output name "Main"
        // and rate title "25 fps" would read "LTC → Main (25 fps)".
        if (output.config.rateTag) {
            const std::string_view title = frameRateForTag(*output.config.rateTag).title;
            name += QStringLiteral(" (%1)").arg(
                QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
        }
        item->setText(kOutputColumn, name);
        if (!tree_->isPersistentEditorOpen(item, kOffsetColumn)) {
            item->setText(kOffsetColumn, QString::fromStdString(output.config.offset.text()));
        }
        item->setText(kStatusColumn, statusText(output));
        item->setToolTip(kStatusColumn, statusText(output));
        item->setIcon(kStatusColumn, light(lightColor(output.status.state, palette())));
    }
    // The last output cannot be removed from here: with one row left the button is off.
    removeButton_->setEnabled(outputs.size() > 1);
    filling_ = false;
}

// Handles the user's edits of a row. A click on the check box and typing in the Output column both
// arrive as a change of that column, so the switch is simply sent as it now stands.
void OutputsList::onItemChanged(QTreeWidgetItem* item, int column) {
    if (filling_) {
        return;
    }
    const int id = item->data(kOutputColumn, kIdRole).toInt();
    if (column == kOutputColumn) {
        showProblem(
            controller_.setOutputEnabled(id, item->checkState(kOutputColumn) == Qt::Checked));
    } else if (column == kOffsetColumn) {
        const QString text = item->text(kOffsetColumn).trimmed();
        // Text that cannot be read as an offset never reaches the controller: "-40ms" is passed
        // on, while "abc" only brings up the message quoting it.
        const auto offset = engine::readOutputOffset(text.toStdString());
        showProblem(offset ? controller_.setOutputOffset(id, *offset)
                           : "Offset: takes a signed time under an hour (-40ms, +2f or "
                             "-00:00:00:02), not '" +
                                 text.toStdString() + "'");
    }
    // Runs after a refusal as well, so the check box goes back to the engine's setting whatever
    // the click asked for.
    refresh();
}

}  // namespace vq
