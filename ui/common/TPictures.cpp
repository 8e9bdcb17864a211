/*
 * Maps the picture indices used by the windows to names, and names to icons from the compiled
 * resources. The index functions are plain tables that return an empty name for an unknown index.
 * Picture() is the one place that loads: it registers the resources on first use and keeps each
 * result in a cache shared by all lists.
 */
#include "ui/common/TPictures.h"

#include <QFile>
#include <QHash>

// The pictures are compiled into an object library; naming its initialiser keeps the
// linker from dropping it from the static archives on the way to the program.
static void InitPictureResources() {
    // The macro declares the resource's initialiser where it stands and does not work inside a
    // namespace, which is why this helper is outside TPictures.
    Q_INIT_RESOURCE(icons);
}

namespace TPictures {

// Tree, list and device indices are separate number ranges that overlap: 5 is "new-entry" here but
// "message-done" in ListPictureName, so an index must go to the function of its own enum.
QString TreePictureName(int index) {
    switch (index) {
        case NewEntry:
            return QStringLiteral("new-entry");
        case EditEntry:
            return QStringLiteral("edit-entry");
        case Delete:
            return QStringLiteral("delete");
        case Settings:
            return QStringLiteral("settings");
        case NewFile:
            return QStringLiteral("new-file");
        case Save:
            return QStringLiteral("save");
        case VoltageWarning:
            return QStringLiteral("voltage-warning");
        case DeleteAll:
            return QStringLiteral("delete-all");
        case WebServer:
            return QStringLiteral("webserver");
        case SaveAs:
            return QStringLiteral("save-as");
        case OpenFile:
            return QStringLiteral("open-file");
        case Root:
            return QStringLiteral("root");
        case PingFailed:
            return QStringLiteral("ping-failed");
        case OpenBrowser:
            return QStringLiteral("open-browser");
        case DeviceOk:
            return QStringLiteral("device-ok");
        case DeviceOpen:
            return QStringLiteral("device-open");
        case Overdue:
            return QStringLiteral("overdue");
        case Overview:
            return QStringLiteral("overview");
        case History:
            return QStringLiteral("history");
        default:
            return {};
    }
}

QString ListPictureName(int index) {
    switch (index) {
        case BatteryOk:
            return QStringLiteral("battery-ok");
        case BatteryLow:
            return QStringLiteral("battery-low");
        case BatteryBad:
            return QStringLiteral("battery-bad");
        case BatteryUnknown:
            return QStringLiteral("battery-unknown");
        case MessageDone:
            return QStringLiteral("message-done");
        case MessageOpen:
            // Shares its picture with DeviceOpen of the tree list; through the cache both are the
            // same icon.
            return QStringLiteral("device-open");
        case SystemDone:
            return QStringLiteral("system-done");
        case SystemOpen:
            return QStringLiteral("system-open");
        case InfoDone:
            return QStringLiteral("info-done");
        case InfoOpen:
            return QStringLiteral("info-open");
        case HiddenReport:
            return QStringLiteral("hidden");
        case OtherStatus:
            return QStringLiteral("larkwire");
        default:
            return {};
    }
}

QString DevicePictureName(int index) {
    switch (index) {
        case DeviceUnknown:
            return QStringLiteral("device-unknown");
        case DeviceBoard:
            return QStringLiteral("device-board");
        case DeviceRail:
            return QStringLiteral("device-rail");
        default:
            return {};
    }
}

QString AnimationPictureName(int frame) {
    // Only the parity counts, so a caller can keep counting up: frames 0, 2 and 4 are grey, 1, 3
    // and 5 red.
    return frame % 2 == 0 ? QStringLiteral("info-done") : QStringLiteral("notify-red");
}

QIcon Picture(const QString& name) {
    // GUI thread only, like every window.
    static QHash<QString, QIcon> cache;
    // A local static runs its initialiser once, on the first call, and so before the first look
    // into the resources below.
    static const bool initialised = (InitPictureResources(), true);
    Q_UNUSED(initialised);
    if (name.isEmpty())
        return {};
    auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
    // An icon made from the path of a missing file need not be null. The check makes it a null
    // icon, which callers such as TPictureDelegate can test for.
    QIcon icon = QFile::exists(path) ? QIcon(path) : QIcon();
    // A missing picture is stored too, so its name is looked up in the resources only once.
    cache.insert(name, icon);
    return icon;
}

}  // namespace TPictures
