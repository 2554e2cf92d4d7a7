// Drives Qt's own file dialog in a test, as an operator does.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace pyrtest {

// Drives the real Qt save dialog as an operator does: chooses a filter, types
// a name into the file name box and clicks Save; answers the question
// before a file is replaced with Yes and remembers its text. Anything still
// open after a generous time is cancelled, so a test fails instead of hanging.
struct TypedSave {
    int filter = 1;  // 1-based
    QString typed;
    // Put into the name box whole (as pasted) instead of key by key, so the
    // box's completion of a longer existing name does not take its place.
    bool pasted = false;
    QString question;
    bool typedName = false;

    void Arm() {
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (question == box->text()) return;  // answered already
                question = box->text();
                // Later, so that this check is not still running in the box's own loop.
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                QTimer::singleShot(0, yes, [yes] { QTest::mouseClick(yes, Qt::LeftButton); });
                return;
            }
            auto* fd = qobject_cast<QFileDialog*>(modal);
            if (!fd || typedName) return;
            typedName = true;
            // The filter is chosen in its list with the arrow keys, as a user may.
            auto* types = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(types, nullptr);
            ASSERT_EQ(types->currentIndex(), 0);
            for (int i = 1; i < filter; ++i) QTest::keyClick(types, Qt::Key_Down);
            ASSERT_EQ(fd->selectedNameFilter(), fd->nameFilters().value(filter - 1));
            auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            edit->selectAll();
            if (pasted)
                edit->insert(typed);
            else
                QTest::keyClicks(edit, typed);
            // The name box's completion list, should it have opened, is closed
            // as with Escape; then the dialog's default button (Save).
            if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
            for (QPushButton* b : fd->findChildren<QPushButton*>())
                if (b->isDefault()) {
                    QTimer::singleShot(0, b, [b] { QTest::mouseClick(b, Qt::LeftButton); });
                    break;
                }
        });
        poll->start();
        QTimer::singleShot(30000, poll, [poll] {
            poll->stop();
            for (int i = 0; i < 4; ++i)
                if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
        });
        poll_ = poll;
    }
    ~TypedSave() { delete poll_.data(); }

    QPointer<QTimer> poll_;
};

} // namespace pyrtest
