// The camera selection dialogs of the File menu: the new-camera dialog (a
// model, a present device of it or a network address, the table file and the
// temperature range) and the dialog that opens a camera from a saved window
// settings file. Both first stop every live window's capture (notification
// 23), so no device is in use while they look for the present devices.
//
// The present devices are looked for off the user-interface thread (a
// camera server that hangs costs that thread nothing): while they are, the
// device list says so and OK waits; a device folder that cannot be trusted
// is named with its reason under the list.
//
// Threading: user-interface thread only (the device probe runs on a thread
// of its own and hands its answer back to this thread).
#pragma once

#include "app/CameraChoice.h"
#include "app/CameraSelection.h"

#include <QDialog>

#include <array>
#include <string>
#include <vector>

#include <QObject>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QWidget;

// Lists the present devices of a USB model in a device combo, looking for
// them on a thread of its own; a note under the combo tells that it is
// looking, that the devices did not answer, or why the device folder is not
// trusted. Its look-again button (shown for a USB model once a look is over)
// looks again.
class DeviceLister : public QObject {
    Q_OBJECT
public:
    DeviceLister(QComboBox* combo, QLabel* note, QPushButton* lookAgain, QObject* parent);
    // Empties the list, says it is looking and probes the model's devices;
    // Listed() follows once they are in the list (an earlier probe still
    // under way is forgotten).
    void Start(int cameraType);
    // The last look met a device that did not answer.
    bool Unanswered() const { return unanswered_; }
    // Forgets any probe under way and empties the list (models without one).
    void Clear();
    bool Looking() const { return looking_; }
    const std::vector<ProbedDevice>& Devices() const { return devices_; }

signals:
    void Listed();

private:
    void Take(int generation, std::vector<ProbedDevice> found, bool unanswered, int folderTrust);
    // The note shows its whole text: the dialog grows to it when it must.
    void ShowNote(const QString& text);

    QComboBox* combo_;
    QLabel* note_;
    QPushButton* lookAgain_;
    int generation_ = 0;
    int cameraType_ = -1;
    bool looking_ = false;
    bool unanswered_ = false;
    std::vector<ProbedDevice> devices_;
};

// The address control: four octets.
class AddressEdit : public QWidget {
    Q_OBJECT
public:
    explicit AddressEdit(QWidget* parent = nullptr);
    void SetAddress(const std::array<uint8_t, 4>& a);
    std::array<uint8_t, 4> Address() const;
    QSpinBox* Octet(int i) const { return octets_[size_t(i)]; }

private:
    std::array<QSpinBox*, 4> octets_{};
};

class CNewDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 202;
    static constexpr uint32_t kModelId = 1000, kDeviceId = 1001, kRangeId = 1002, kTableId = 1013,
                              kBrowseId = 1014, kAddressId = 1066, kHwComboId = 1073;

    // The previous selection's model is chosen again (0 for a fresh one).
    explicit CNewDlg(QWidget* parent = nullptr, const CameraSelection& previous = {});

    // On OK: the camera the new window opens.
    const CameraSelection& Selection() const { return selection_; }

    QComboBox* ModelCombo() const { return model_; }
    QComboBox* DeviceCombo() const { return device_; }
    QComboBox* RangeCombo() const { return range_; }
    QLineEdit* TableEdit() const { return table_; }
    AddressEdit* Address() const { return address_; }
    QPushButton* OkButton() const;
    const std::vector<ProbedDevice>& Devices() const { return lister_->Devices(); }
    // The present devices are still being looked for.
    bool Looking() const { return lister_->Looking(); }
    // The note under the device list (looking, or the device folder's trouble).
    QLabel* DeviceNote() const { return deviceNote_; }
    QPushButton* LookAgainButton() const { return lookAgain_; }

    void accept() override;

private:
    void OnModelChanged();
    void UpdateOk();
    // Every hardware-address field holds one or two hexadecimal digits (or
    // the model takes no hardware address).
    bool HwAddressComplete() const;
    void Browse();

    QComboBox* model_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QComboBox* device_ = nullptr;
    AddressEdit* address_ = nullptr;
    QWidget* hwRow_ = nullptr;
    std::array<QLineEdit*, 6> hw_{};
    QComboBox* hwCombo_ = nullptr;
    QLineEdit* table_ = nullptr;
    QComboBox* range_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QLabel* deviceNote_ = nullptr;
    QPushButton* lookAgain_ = nullptr;
    DeviceLister* lister_ = nullptr;
    CameraSelection selection_;
};

// Opens a camera from a window settings file of the data folder's "Set" folder.
class COpenDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 215;
    static constexpr uint32_t kListId = 1060;

    explicit COpenDlg(QWidget* parent = nullptr);

    int DeviceIndex() const { return deviceIndex_; }
    const std::string& SettingsPath() const { return path_; }

    QListWidget* FileList() const { return list_; }
    QComboBox* DeviceCombo() const { return device_; }
    AddressEdit* Address() const { return address_; }
    QPushButton* OkButton() const;
    bool Looking() const { return lister_->Looking(); }
    QLabel* DeviceNote() const { return deviceNote_; }
    QPushButton* LookAgainButton() const { return lookAgain_; }

    void accept() override;

private:
    void OnFileChanged();
    void UpdateOk();

    QListWidget* list_ = nullptr;
    QComboBox* device_ = nullptr;
    QLabel* deviceNote_ = nullptr;
    QPushButton* lookAgain_ = nullptr;
    AddressEdit* address_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    DeviceLister* lister_ = nullptr;
    std::vector<std::string> files_;
    bool usbFile_ = false;  // the chosen file's camera is found in the device list
    int deviceIndex_ = 0;
    std::string path_;
};
