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

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace pyrtest {

// Drives the real Qt save dialog as an operator does: chooses a filter, types
// a name into the file name box and clicks Save; answers every question
// before a file is replaced (Yes unless told otherwise), remembers the last
// one's text and counts them. Anything still open after a generous time is
// cancelled, so a test fails instead of hanging.
struct TypedSave {
    int filter = 1;  // 1-based
    QString typed;
    // Put into the name box whole (as pasted) instead of key by key, so the
    // box's completion of a longer existing name does not take its place.
    bool pasted = false;
    QMessageBox::StandardButton reply = QMessageBox::Yes;
    QString question;
    int questions = 0;
    bool typedName = false;

    void Arm() {
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (answered_ == box) return;  // answered already
                answered_ = box;
                question = box->text();
                ++questions;
                // Later, so that this check is not still running in the box's own loop.
                QAbstractButton* button = box->button(reply);
                if (button == nullptr) return;
                QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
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
    QPointer<QMessageBox> answered_;
};

// A save through the real save dialog, typed as a name whose extension the
// chosen filter replaces, while a file of the name written is there: the
// operator is asked about that file by its name (once); No leaves it as it
// was and writes nothing, Yes replaces it with what the save writes
// (written(path) tells that the file is such). save() opens the dialog and
// returns when the save is done.
inline void ExpectAskedBeforeReplacing(int filter, const std::string& typed, const std::string& writtenPath,
                                       const std::function<void()>& save,
                                       const std::function<bool(const std::string&)>& written) {
    const std::string before = "a file written earlier";
    for (const QMessageBox::StandardButton reply : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(reply == QMessageBox::Yes ? "Yes" : "No");
        {
            std::ofstream out(writtenPath, std::ios::binary | std::ios::trunc);
            out << before;
        }
        TypedSave answer;
        answer.filter = filter;
        answer.typed = QString::fromStdString(typed);
        answer.pasted = true;  // as typed, not completed to the existing name
        answer.reply = reply;
        answer.Arm();
        save();
        EXPECT_TRUE(answer.typedName);
        EXPECT_EQ(answer.questions, 1);
        EXPECT_TRUE(answer.question.contains(QString::fromStdString(writtenPath))) << answer.question.toStdString();
        std::ifstream in(writtenPath, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (reply == QMessageBox::No) {
            EXPECT_EQ(now, before) << "kept";
        } else {
            EXPECT_NE(now, before) << "replaced";
            EXPECT_TRUE(written(writtenPath));
        }
        EXPECT_FALSE(std::filesystem::exists(typed)) << "nothing under the name typed";
    }
}

} // namespace pyrtest
