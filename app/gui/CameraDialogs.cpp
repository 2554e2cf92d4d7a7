/*
 * Builds the two camera-choosing dialogs and the two helpers they share: DeviceLister, which fills
 * a device combo from a probe run on a detached thread, and AddressEdit, four 0 to 255 spin boxes
 * for a network address. Each dialog asks the main window to stop all captures, then on every
 * model or file change asks ReachOfModel how the camera is reached and shows the input that reach
 * needs. DeviceLister's generation counter ties each probe answer to the Start that launched it,
 * so a later Clear or Start makes an earlier answer be dropped. OK is recomputed on each Listed
 * signal and input change, and accept repeats the same checks before storing the result.
 */
#include "app/gui/CameraDialogs.h"

#include "app/LumekApp.h"
#include "app/gui/FileDialogs.h"
#include "platform/DeviceIo.h"
#include "platform/FileList.h"
#include "platform/Profile.h"
#include "platform/Number.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

constexpr uint32_t kSelectFileTitleId = 5502, kTableFilterId = 5503;
constexpr uint32_t kLookingForDevicesId = 5424;
constexpr uint32_t kDevicesDidNotAnswerId = 5445, kLookAgainId = 5446;
constexpr uint32_t kFolderIsLinkId = 5425, kFolderOfAnotherUserId = 5426, kFolderOpenToOthersId = 5427,
                   kFolderNotAFolderId = 5428, kFolderUnreachableId = 5429;
// The number of hardware-address fields, matching the size of the hw_ array.
constexpr int kHwFieldCount = 6;
// The most characters the table path edit accepts.
constexpr int kTablePathChars = 259;

// A control's text in the active language, or the fallback.
QString DialogText(uint32_t dialog, uint32_t control, const char* fallback) {
    // With no application object, or when the active language gives an empty text for the control,
    // the fallback text is shown.
    const std::string text = TheApp() ? TheApp()->LoadDialogText(dialog, control) : std::string();
    return QString::fromUtf8(text.empty() ? fallback : text.c_str());
}

QString LangText(uint32_t id) { return QString::fromStdString(LoadLangString(id)); }

// Language 0 is used when there is no application object.
int Language() { return TheApp() ? TheApp()->Language : 0; }

} // namespace

// ---------------------------------------------------------------- device list

DeviceLister::DeviceLister(QComboBox* combo, QLabel* note, QPushButton* lookAgain, QObject* parent)
    : QObject(parent), combo_(combo), note_(note), lookAgain_(lookAgain) {
    note_->setWordWrap(true);
    note_->hide();
    lookAgain_->setText(LangText(kLookAgainId));
    lookAgain_->setAutoDefault(false);  // Return still means OK
    lookAgain_->hide();
    // Look again re-probes the model of the last Start only; after Clear, cameraType_ is -1 and a
    // click does nothing.
    connect(lookAgain_, &QPushButton::clicked, this, [this] {
        if (cameraType_ >= 0) Start(cameraType_);
    });
}

void DeviceLister::Clear() {
    // Bumping the generation makes Take drop the answer of any probe still under way.
    ++generation_;
    cameraType_ = -1;
    looking_ = false;
    unanswered_ = false;
    devices_.clear();
    combo_->clear();
    combo_->setEnabled(true);
    // Removes the looking placeholder that Start set.
    combo_->setPlaceholderText(QString());
    note_->hide();
    lookAgain_->hide();
}

void DeviceLister::ShowNote(const QString& text) {
    note_->setText(text);
    note_->show();
    // The note keeps the height its wrapped text needs at the width it has,
    // and a shown dialog grows to it (never smaller than the operator made
    // it): a longer text than the dialog was laid out for is never cut. One
    // not shown yet is left to take the size it asks for when it shows: a
    // size given before would keep it at its least.
    QWidget* dialog = note_->window();
    QLayout* layout = dialog->layout();
    // Activating first gives the label its current width from the layout; activating again after
    // the minimum height changes lets the dialog's minimum size hint include it.
    if (layout) layout->activate();
    // The width is clamped to 1 so a label that has not been laid out yet (width 0) still gets a
    // height for its wrapped text.
    note_->setMinimumHeight(note_->heightForWidth(std::max(note_->width(), 1)));
    if (layout) layout->activate();
    if (dialog->isVisible()) dialog->resize(dialog->size().expandedTo(dialog->minimumSizeHint()));
}

void DeviceLister::Start(int cameraType) {
    // Clear bumps the generation, so the generation read below belongs to this probe alone.
    Clear();
    cameraType_ = cameraType;
    looking_ = true;
    // The combo stays disabled until Take runs, and both dialogs keep OK off while Looking() is
    // true.
    combo_->setEnabled(false);
    const QString looking = LangText(kLookingForDevicesId);
    combo_->setPlaceholderText(looking);
    ShowNote(looking);
    const int generation = generation_;
    // The QPointer turns null if the lister is destroyed, so the queued answer checks it instead
    // of calling into a freed object.
    QPointer<DeviceLister> self(this);
    // The probe opens every instance of the model: a camera server that
    // hangs makes it wait, so it never runs on the user-interface thread.
    // The thread is left to end by itself (nothing of it is left behind to
    // free, whenever it ends); a dialog gone by then gets no answer.
    try {
        std::thread([self, generation, cameraType] {
            bool unanswered = false;
            std::vector<ProbedDevice> found = ProbeDevices(cameraType, &unanswered);
            // The folder check also runs on the probe thread and travels as an int, which Take
            // turns back into a FolderTrust.
            const int trust = int(pyr::CheckDeviceFolder());
            // Queued to the application object, so the lambda runs in the user-interface thread's
            // event loop, where the widgets may be touched.
            QMetaObject::invokeMethod(
                qApp,
                [self, generation, found = std::move(found), unanswered, trust]() mutable {
                    if (self) self->Take(generation, std::move(found), unanswered, trust);
                },
                Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws system_error when it cannot start a thread; the answer is then given
        // at once as unanswered with no devices, so the dialog still leaves the looking state.
        Take(generation, {}, true, int(pyr::CheckDeviceFolder()));  // no thread: nothing could be looked at
    }
}

void DeviceLister::Take(int generation, std::vector<ProbedDevice> found, bool unanswered, int folderTrust) {
    // Example: Start sets generation 1, the model changes and Start sets 2; when the answer for
    // generation 1 arrives it returns here unused.
    if (generation != generation_) return;  // the model changed meanwhile
    looking_ = false;
    unanswered_ = unanswered;
    devices_ = std::move(found);
    combo_->setEnabled(true);
    combo_->setPlaceholderText(QString());
    // Each item carries the device's instance as its data, and a combo index is also an index into
    // devices_, which UpdateOk and accept rely on.
    for (const ProbedDevice& d : devices_) combo_->addItem(QString::fromStdString(d.label), d.instance);
    // With no devices the index stays -1, which keeps the dialogs' deviceChosen false.
    if (combo_->count() > 0) combo_->setCurrentIndex(0);
    // Devices in a folder that cannot be trusted are never opened: say why
    // the list is empty.
    uint32_t reason = 0;
    // Any trust value not named below, the trusted case included, leaves reason at 0.
    switch (pyr::wire::FolderTrust(folderTrust)) {
    case pyr::wire::FolderTrust::SymbolicLink: reason = kFolderIsLinkId; break;
    case pyr::wire::FolderTrust::OtherOwner: reason = kFolderOfAnotherUserId; break;
    case pyr::wire::FolderTrust::OpenToOthers: reason = kFolderOpenToOthersId; break;
    case pyr::wire::FolderTrust::NotAFolder: reason = kFolderNotAFolderId; break;
    case pyr::wire::FolderTrust::Unreachable: reason = kFolderUnreachableId; break;
    default: break;
    }
    if (reason != 0) {
        // Trailing slashes are trimmed, but a lone "/" is kept, before the folder is put into the
        // message through FormatC.
        std::string folder = pyr::DeviceFolder();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        ShowNote(QString::fromStdString(pyr::FormatC(LoadLangString(reason).c_str(), folder.c_str())));
    } else if (unanswered) {
        // A camera server that hangs: the list may lack what is there.
        ShowNote(LangText(kDevicesDidNotAnswerId));
    } else {
        // The folder is trusted and every device answered, so there is nothing to explain.
        note_->hide();
    }
    // Look again appears after every finished look, whether devices were found or not.
    lookAgain_->show();
    // Listed lets the dialogs recompute OK now that Looking() is false.
    emit Listed();
}

// ---------------------------------------------------------------- address

AddressEdit::AddressEdit(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Four arrowless spin boxes ranged 0 to 255, with a dot label between neighbours, three dots
    // in all.
    for (size_t i = 0; i < octets_.size(); ++i) {
        auto* box = new QSpinBox(this);
        box->setRange(0, 255);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setAlignment(Qt::AlignCenter);
        octets_[i] = box;
        row->addWidget(box);
        if (i + 1 < octets_.size()) row->addWidget(new QLabel(QStringLiteral("."), this));
    }
}

void AddressEdit::SetAddress(const std::array<uint8_t, 4>& a) {
    for (size_t i = 0; i < a.size(); ++i) octets_[i]->setValue(a[i]);
}

std::array<uint8_t, 4> AddressEdit::Address() const {
    std::array<uint8_t, 4> a{};
    // The boxes are ranged 0 to 255, so narrowing each value to uint8_t loses nothing.
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(octets_[i]->value());
    return a;
}

// ---------------------------------------------------------------- new camera

CNewDlg::CNewDlg(QWidget* parent, const CameraSelection& previous) : QDialog(parent), selection_(previous) {
    CLumekApp* app = TheApp();
    // Every capture is stopped before any probe opens a device.
    if (app) app->SendMainNotify(NotifyStopAllCaptures, 0);
    setWindowTitle(DialogText(kDialogId, 0, "New camera"));

    model_ = new QComboBox(this);
    // Items are added in type order, so a combo index equals a camera type, and later code reads
    // currentIndex() as the type.
    for (int t = 0; t < kCameraModelCount; ++t) {
        const CameraModelInfo* m = CameraModelForType(t);
        model_->addItem(QString::fromUtf8(m->name.data(), qsizetype(m->name.size())));
    }
    // A previous type outside the model range falls back to model 0. The signals are not connected
    // yet, so this selection calls nothing.
    model_->setCurrentIndex(previous.Type >= 0 && previous.Type < kCameraModelCount ? previous.Type : 0);

    device_ = new QComboBox(this);
    address_ = new AddressEdit(this);
    hwRow_ = new QWidget(this);
    auto* hwLayout = new QHBoxLayout(hwRow_);
    hwLayout->setContentsMargins(0, 0, 0, 0);
    // One validator shared by all six fields accepts zero to two hex digits, so a field may be
    // empty while typing; HwAddressComplete catches that case.
    const auto hexValidator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,2}")), this);
    for (int i = 0; i < kHwFieldCount; ++i) {
        auto* e = new QLineEdit(hwRow_);
        e->setMaxLength(2);
        e->setValidator(hexValidator);
        e->setFixedWidth(32);
        // The first three fields start from the default prefix and the rest from 0; each value
        // shows as two upper-case hex digits, so 10 becomes "0A".
        const uint8_t v = i < 3 ? kDefaultHwAddressPrefix[size_t(i)] : 0;
        e->setText(QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper());
        hw_[size_t(i)] = e;
        hwLayout->addWidget(e);
    }
    hwCombo_ = new QComboBox(hwRow_);
    hwLayout->addWidget(hwCombo_);

    table_ = new QLineEdit(this);
    table_->setMaxLength(kTablePathChars);
    auto* browse = new QPushButton(DialogText(kDialogId, kBrowseId, "..."), this);
    auto* tableRow = new QHBoxLayout;
    tableRow->addWidget(table_, 1);
    tableRow->addWidget(browse);
    range_ = new QComboBox(this);

    // The table path and network address defaults come from the settings file; with no application
    // object, empty paths are passed.
    const NewCameraDefaults defaults =
        LoadNewCameraDefaults(app ? app->IniPath : std::string(), app ? app->ProgramFolder : std::string());
    table_->setText(QString::fromStdString(defaults.table));
    address_->SetAddress(defaults.address);

    auto* form = new QFormLayout;
    form->addRow(DialogText(kDialogId, kModelId, "Model"), model_);
    deviceLabel_ = new QLabel(DialogText(kDialogId, kDeviceId, "Device"), this);
    auto* deviceRow = new QVBoxLayout;
    deviceRow->addWidget(device_);
    deviceNote_ = new QLabel(this);
    deviceRow->addWidget(deviceNote_);
    lookAgain_ = new QPushButton(this);
    deviceRow->addWidget(lookAgain_, 0, Qt::AlignLeft);
    // The lister drives the combo, note and button placed in the device row; they belong to this
    // dialog, not to it.
    lister_ = new DeviceLister(device_, deviceNote_, lookAgain_, this);
    deviceRow->addWidget(address_);
    deviceRow->addWidget(hwRow_);
    form->addRow(deviceLabel_, deviceRow);
    form->addRow(DialogText(kDialogId, kTableId, "Table file"), tableRow);
    form->addRow(DialogText(kDialogId, kRangeId, "Range"), range_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons_);

    // Connections are made after the widgets are filled, so OnModelChanged is called once by hand
    // at the end for the initial model.
    connect(model_, &QComboBox::currentIndexChanged, this, [this] { OnModelChanged(); });
    connect(lister_, &DeviceLister::Listed, this, [this] { UpdateOk(); });
    connect(device_, &QComboBox::currentIndexChanged, this, [this] { UpdateOk(); });
    connect(table_, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    for (QLineEdit* e : hw_) connect(e, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    connect(buttons_, &QDialogButtonBox::accepted, this, &CNewDlg::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &CNewDlg::reject);
    // Starts the first probe for a USB model and sets OK for the initial model.
    OnModelChanged();
}

QPushButton* CNewDlg::OkButton() const { return buttons_->button(QDialogButtonBox::Ok); }

void CNewDlg::OnModelChanged() {
    const int type = model_->currentIndex();
    range_->clear();
    // The range texts depend on both the model and the active language; the first one is selected.
    for (uint32_t id : RangeStringIds(type, Language())) range_->addItem(LangText(id));
    range_->setCurrentIndex(0);
    // A USB model starts a new probe, and both address reaches clear the lister so a late answer
    // for the previous model is dropped; each case shows only the input it needs.
    switch (ReachOfModel(type)) {
    case ModelReach::Usb:
        lister_->Start(type);
        device_->show();
        address_->hide();
        hwRow_->hide();
        break;
    case ModelReach::NetAddress:
        lister_->Clear();
        device_->hide();
        hwRow_->hide();
        address_->show();
        break;
    case ModelReach::HwAddress:
        lister_->Clear();
        device_->hide();
        address_->hide();
        hwRow_->show();
        break;
    // None leaves the rows and the lister as they were.
    case ModelReach::None: break;
    }
    // For a USB model OK stays off here because the lister is looking; Listed calls UpdateOk again
    // once the devices are in.
    UpdateOk();
}

bool CNewDlg::HwAddressComplete() const {
    // Only a hardware-address model checks the fields; every other model passes.
    if (ReachOfModel(model_->currentIndex()) != ModelReach::HwAddress) return true;
    for (const QLineEdit* e : hw_)
        if (!ParseHexByte(e->text().toStdString(), nullptr)) return false;
    return true;
}

void CNewDlg::UpdateOk() {
    const int type = model_->currentIndex();
    // A device counts as chosen only after the look is over and the combo index points into
    // Devices().
    const bool deviceChosen = !lister_->Looking() && device_->currentIndex() >= 0 &&
                              device_->currentIndex() < int(lister_->Devices().size());
    // An emptied hardware-address field keeps OK off rather than becoming 00.
    OkButton()->setEnabled(type >= 0 && NewCameraOkAllowed(type, deviceChosen, table_->text().toStdString()) &&
                           HwAddressComplete());
}

void CNewDlg::Browse() {
    std::string path = table_->text().toStdString();
    // Only a result of 1 replaces the table text with the chosen path; any other result leaves it
    // unchanged.
    if (ShowFileDialog(this, &path, LoadLangString(kSelectFileTitleId), LoadLangString(kTableFilterId), 1) == 1)
        table_->setText(QString::fromStdString(path));
}

void CNewDlg::accept() {
    const int type = model_->currentIndex();
    const bool deviceChosen = !lister_->Looking() && device_->currentIndex() >= 0 &&
                              device_->currentIndex() < int(lister_->Devices().size());
    // accept repeats UpdateOk's checks, so an accept that arrives while OK would be off does
    // nothing.
    if (!NewCameraOkAllowed(type, deviceChosen, table_->text().toStdString()) || !HwAddressComplete()) return;
    CameraSelection s;
    s.Type = type;
    // DeviceIndex stores the device's instance, not its combo position, and keeps its default when
    // no device is chosen.
    if (deviceChosen) s.DeviceIndex = lister_->Devices()[size_t(device_->currentIndex())].instance;
    const std::array<uint8_t, 4> ip = address_->Address();
    // The address is copied for every model, not only those reached by network address.
    std::copy(ip.begin(), ip.end(), s.Ip);
    s.Table = table_->text().toStdString();
    // An empty range combo (index -1) stores range 0.
    s.Range = std::max(range_->currentIndex(), 0);
    CLumekApp* app = TheApp();
    // The camera size is read for the model type from the settings file; the dialog has no field
    // for it.
    s.Size = ReadCameraSize(type, app ? app->IniPath : std::string());
    if (ReachOfModel(type) == ModelReach::HwAddress) {
        for (int i = 0; i < kHwFieldCount; ++i) {
            uint8_t b = 0;
            // A field that does not parse leaves its byte at the default, though HwAddressComplete
            // has already required every field to parse.
            if (ParseHexByte(hw_[size_t(i)]->text().toStdString(), &b)) s.HwAddress[i] = b;
        }
    }
    if (app) {
        NewCameraDefaults d;
        d.table = s.Table;
        d.address = ip;
        // The table and address become the next dialog's defaults only on OK, and only with an
        // application object.
        SaveNewCameraDefaults(app->IniPath, d);
    }
    // selection_ changes only on OK, so after Cancel Selection() still holds the previous
    // selection.
    selection_ = s;
    QDialog::accept();
}

// ---------------------------------------------------------------- open from settings

COpenDlg::COpenDlg(QWidget* parent) : QDialog(parent) {
    CLumekApp* app = TheApp();
    if (app) app->SendMainNotify(NotifyStopAllCaptures, 0);
    setWindowTitle(DialogText(kDialogId, 0, "Load camera settings"));
    list_ = new QListWidget(this);
    device_ = new QComboBox(this);
    address_ = new AddressEdit(this);
    // The address starts hidden with the default address until a network-model file is picked.
    address_->SetAddress(kDefaultCameraAddress);
    address_->hide();
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(device_);
    deviceNote_ = new QLabel(this);
    layout->addWidget(deviceNote_);
    lookAgain_ = new QPushButton(this);
    layout->addWidget(lookAgain_, 0, Qt::AlignLeft);
    lister_ = new DeviceLister(device_, deviceNote_, lookAgain_, this);
    layout->addWidget(address_);
    layout->addWidget(buttons_);

    if (app) {
        ::FileList listing;
        // Files come newest first with full paths.
        listing.ListFiles(app->DataFolder + "Set", "*.set",
                          FileListFlags::FullPaths | FileListFlags::SortByDate | FileListFlags::Descending);
        for (const FileEntry& e : listing.entries) {
            const std::filesystem::path p(e.name);
            // "UPPER.SET" is a settings file as much as "lower.set" (the save dialog lists both).
            if (QString::fromStdString(p.extension().string()).compare(QStringLiteral(".set"), Qt::CaseInsensitive) != 0)
                continue;
            // files_ and the list rows are pushed together, so a row number indexes files_; each
            // row shows the file name without its extension.
            files_.push_back(e.name);
            list_->addItem(QString::fromStdString(p.stem().string()));
        }
    }
    connect(list_, &QListWidget::currentRowChanged, this, [this] { OnFileChanged(); });
    connect(lister_, &DeviceLister::Listed, this, [this] { UpdateOk(); });
    connect(buttons_, &QDialogButtonBox::accepted, this, &COpenDlg::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &COpenDlg::reject);
    // Selecting row 0 fires currentRowChanged, which already runs OnFileChanged, so a non-empty
    // list probes twice and the first answer is dropped by the generation check; the call below
    // also covers the empty list.
    if (!files_.empty()) list_->setCurrentRow(0);
    OnFileChanged();
}

QPushButton* COpenDlg::OkButton() const { return buttons_->button(QDialogButtonBox::Ok); }

void COpenDlg::OnFileChanged() {
    const int row = list_->currentRow();
    // usbFile_ is reset first so a file without a device list never waits on the lister.
    usbFile_ = false;
    if (row < 0 || row >= int(files_.size())) {
        UpdateOk();
        return;
    }
    const std::string& path = files_[size_t(row)];
    // A file with no Camera.Type in its Status section reads as type 0.
    const int type = pyr::ReadProfileInt("Status", "Camera.Type", 0, path);
    // A file the window would not read (no "Window_Max") would open the
    // first model, not the one it names: refused like a type no model has.
    switch (HasWindowSettings(path) ? ReachOfModel(type) : ModelReach::None) {
    case ModelReach::Usb:
        usbFile_ = true;
        // Each newly selected USB file starts its own probe, so stepping through the list drops
        // the answers for earlier files.
        lister_->Start(type);
        device_->show();
        address_->hide();
        break;
    case ModelReach::NetAddress:
        lister_->Clear();
        // The address the window will use, as it reads the file.
        address_->SetAddress(ReadWindowAddress(path));
        device_->hide();
        address_->show();
        break;
    case ModelReach::HwAddress:
        // A model without a device list hides the list.
        lister_->Clear();
        device_->hide();
        break;
    case ModelReach::None:
        // A type no model has would open a nameless window that never streams.
        lister_->Clear();
        device_->hide();
        address_->hide();
        // Returns before UpdateOk so OK stays off even though a file is chosen.
        OkButton()->setEnabled(false);
        return;
    }
    UpdateOk();
}

void COpenDlg::UpdateOk() {
    const int row = list_->currentRow();
    const bool fileChosen = row >= 0 && row < int(files_.size());
    // A camera found in the device list needs one of its devices present.
    const bool deviceReady = !usbFile_ || (!lister_->Looking() && !lister_->Devices().empty());
    OkButton()->setEnabled(fileChosen && deviceReady);
}

void COpenDlg::accept() {
    const int row = list_->currentRow();
    if (row < 0 || row >= int(files_.size())) return;
    // Checking the button's state makes accept follow the same rules as OK, including the
    // refused-type case that UpdateOk never sees.
    if (!OkButton()->isEnabled()) return;
    const int d = device_->currentIndex();
    const std::vector<ProbedDevice>& devices = lister_->Devices();
    // Without a selected device the instance index is 0.
    deviceIndex_ = d >= 0 && d < int(devices.size()) ? devices[size_t(d)].instance : 0;
    path_ = files_[size_t(row)];
    QDialog::accept();
}
