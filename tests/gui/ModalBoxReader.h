// Reads the message boxes a piece of code shows while it runs modally: every
// box that comes up is read and closed, so the code under test goes on.
// Interface thread only (it polls from a timer of the running event loop).
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <vector>

namespace pyrtest {

class ModalBoxReader {
public:
    ModalBoxReader() {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts_.push_back(box->text());
                box->close();
            }
        });
        poll_.start();
    }
    ModalBoxReader(const ModalBoxReader&) = delete;
    ModalBoxReader& operator=(const ModalBoxReader&) = delete;

    // Stops reading; the texts read so far stay.
    void Stop() { poll_.stop(); }
    // The texts of the boxes read, in the order they came up.
    const std::vector<QString>& Texts() const { return texts_; }

private:
    QTimer poll_;
    std::vector<QString> texts_;
};

}  // namespace pyrtest
