#pragma once

#include <QIcon>
#include <QString>

// The program's pictures by the indices the windows use: tree list indices (tree nodes,
// actions, tool bar) and report list indices (rows, voltage states, tray). Each index maps
// to one picture of the resource folder ":/icons/"; an index without a picture, or a picture
// that is missing from the resources, shows nothing.
namespace TPictures {

// Tree list (ILTreeView) indices in use.
enum TreeIndex {
    NewEntry = 5,
    EditEntry = 6,
    Delete = 7,
    Settings = 8,
    NewFile = 13,
    Save = 14,
    VoltageWarning = 15,
    DeleteAll = 21,
    WebServer = 22,
    SaveAs = 24,
    OpenFile = 25,
    Root = 26,
    PingFailed = 32,
    OpenBrowser = 39,
    DeviceOk = 40,
    DeviceOpen = 41,
    // Added later: the silence watch and the windows of the "Ansicht" menu.
    Overdue = 43,
    Overview = 44,
    History = 45,
};

// Report list (ILListView) indices in use.
enum ListIndex {
    BatteryOk = 1,
    BatteryLow = 2,
    BatteryBad = 3,
    BatteryUnknown = 4,
    MessageDone = 5,
    MessageOpen = 6,
    SystemDone = 7,
    SystemOpen = 8,
    InfoDone = 9,
    InfoOpen = 10,
    HiddenReport = 11,
    OtherStatus = 14,
};

// Module pictures (ILDevices, 128 x 128) by module type: 0 not recognised, 1 circuit board
// module, 3 DIN-rail module; 2 and 4 are not used.
enum DeviceIndex {
    DeviceUnknown = 0,
    DeviceBoard = 1,
    DeviceRail = 3,
};

// Picture names (file names without ".svg"); empty for an index without a picture.
QString TreePictureName(int index);
QString ListPictureName(int index);
QString DevicePictureName(int index);

// The two pictures the tray blinks through, the window icon and the tray picture at start.
QString AnimationPictureName(int frame);  // frame 0 grey, 1 red
inline QString ApplicationPictureName() {
    return QStringLiteral("larkwire-app");
}

// The picture of that name; one shared QIcon per name, so equal names give equal cache keys.
// A null icon when the name is empty or the picture is not in the resources.
QIcon Picture(const QString& name);
inline QIcon TreePicture(int index) {
    return Picture(TreePictureName(index));
}
inline QIcon ListPicture(int index) {
    return Picture(ListPictureName(index));
}
inline QIcon DevicePicture(int index) {
    return Picture(DevicePictureName(index));
}

}  // namespace TPictures
