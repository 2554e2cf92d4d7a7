// The camera selection dialogs of the File menu: the new-camera dialog (a
// model, a present device of it or a network address, the table file and the
// temperature range) and the dialog that opens a camera from a saved window
// settings file. Both first stop every live window's capture (notification
// 23), so no device is in use while they look for the present devices.
//
// Threading: user-interface thread only.
#pragma once

#include "app/CameraChoice.h"
#include "app/CameraSelection.h"

#include <QDialog>

#include <array>
#include <string>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QWidget;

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
    const std::vector<ProbedDevice>& Devices() const { return devices_; }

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
    std::vector<ProbedDevice> devices_;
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

    void accept() override;

private:
    void OnFileChanged();

    QListWidget* list_ = nullptr;
    QComboBox* device_ = nullptr;
    AddressEdit* address_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    std::vector<std::string> files_;
    std::vector<ProbedDevice> devices_;
    int deviceIndex_ = 0;
    std::string path_;
};
