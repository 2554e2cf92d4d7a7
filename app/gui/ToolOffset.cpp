/*
 * Builds the offset panel's two fields and writes each edited value into the bound counter
 * settings block. The constructor lays out labels and fields and starts unbound; Bind shows a
 * block's offsets or locks the fields; each user edit goes through Store, which writes only a
 * parsed number within the limit.
 */
#include "app/gui/ToolOffset.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <cmath>

#include "app/LumekApp.h"
#include "app/Settings.h"
#include "platform/Number.h"

namespace {

constexpr unsigned kHeadingId = 1059;
constexpr unsigned kHighLabelId = 1060;
constexpr unsigned kLowLabelId = 1061;
// The test !(fabs(v) <= kLargestOffset) also turns away NaN, since every comparison with NaN is
// false.
constexpr double kLargestOffset = 1.0e6;  // degrees; anything beyond is no offset

// Without an application object the labels and title stay empty.
QString Text(unsigned control) {
    CLumekApp* app = TheApp();
    return app ? QString::fromStdString(app->LoadDialogText(kOffsetDialogId, control)) : QString();
}

} // namespace

CToolOffset::CToolOffset(QWidget* parent) : QDialog(parent, Qt::Tool) {
    setWindowTitle(Text(0));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(Text(kHeadingId), this), 0, 0, 1, 2);
    high_ = new QLineEdit(this);
    high_->setObjectName(QString::number(kOffsetHighFieldId));
    low_ = new QLineEdit(this);
    low_->setObjectName(QString::number(kOffsetLowFieldId));
    grid->addWidget(new QLabel(Text(kHighLabelId), this), 1, 0);
    grid->addWidget(high_, 1, 1);
    grid->addWidget(new QLabel(Text(kLowLabelId), this), 2, 0);
    grid->addWidget(low_, 2, 1);
    // Each keystroke of the user (not the panel's own filling).
    connect(high_, &QLineEdit::textEdited, this, [this] { Store(high_, &CounterSettings::MaxOffset); });
    connect(low_, &QLineEdit::textEdited, this, [this] { Store(low_, &CounterSettings::MinOffset); });
    // Starts empty and disabled until the main window binds a block.
    Bind(nullptr);
}

CToolOffset::~CToolOffset() {
    CLumekApp* app = TheApp();
    if (app && app->OffsetPanel == this) app->OffsetPanel = nullptr;
}

void CToolOffset::Bind(CounterSettings* block) {
    bound_ = block;
    high_->setEnabled(block != nullptr);
    low_->setEnabled(block != nullptr);
    if (block == nullptr) {
        high_->clear();
        low_->clear();
        return;
    }
    low_->setText(QString::fromStdString(pyr::FormatDouble("%.1f", block->MinOffset)));
    high_->setText(QString::fromStdString(pyr::FormatDouble("%.1f", block->MaxOffset)));
}

// member chooses which offset this field writes, so one function serves both fields.
void CToolOffset::Store(QLineEdit* field, float CounterSettings::*member) {
    if (bound_ == nullptr) return;
    double v = 0.0;
    if (!pyr::TryParseDouble(field->text().toStdString(), v) || !(std::fabs(v) <= kLargestOffset)) return;
    bound_->*member = float(v);
}
