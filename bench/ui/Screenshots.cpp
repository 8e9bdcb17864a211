// Pictures of the windows as the operator sees them, to look at after changing them:
//   larkwire-screenshots DIR   writes DIR/first-start.png (no module has reported yet),
//       DIR/alle-eintraege.png (three modules under "Alle Einträge"), DIR/failed-delivery.png
//       (a report whose mail was refused) and DIR/settings-algemeines.png (the settings
//       window's first page), DIR/editor.png (the device editor of a module that reported),
//       DIR/history-one-reading.png (the history of a module with a single report),
//       DIR/overview.png (the "Übersicht" of the three modules).
// Run it under QT_QPA_PLATFORM=offscreen from bench/ui/screenshots.sh; the data folder is
// a temporary one, the web service takes a free port.

#include "core/TServerState.h"
#include "intake/ReportIntake.h"
#include "notify/TDeliveryFailures.h"
#include "notify/TNotifyDispatcher.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/common/TQtDialogs.h"
#include "ui/editor/UErfassung.h"
#include "ui/fleet/UUebersicht.h"
#include "ui/fleet/UVerlauf.h"
#include "ui/main/TArrivalView.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/UEinstellungen.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {

// Keeps the event loop turning for the whole time even when nothing is pending, so that timers
// that fall due later still get their turn. The limit of 20 ms a pass brings the loop back to look
// at the clock.
void Settle(int milliseconds = 300) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Lets pending layout and updates finish before the widget is drawn into a pixmap. The image
// format follows from the file suffix. The folder must exist already, as saving does not create
// it; a failure is printed and returned.
bool Save(QWidget& widget, const QString& file) {
    Settle();
    const bool saved = widget.grab().save(file);
    std::printf("%s %s\n", saved ? "written" : "FAILED", qPrintable(file));
    return saved;
}

// Feeds a report through the same preparation and storing calls without a network connection. The
// time of receipt is passed in, so reports can lie in the past. An empty name is still sent, as
// "devicename=" with nothing behind it.
void Arrive(TFLarkwireServer& window, const QString& id, const QString& name,
            const QString& message, int status, const QString& vdd, const QDateTime& received) {
    TReportRequest request;
    request.Document = QStringLiteral("/");
    request.RemoteIP = QStringLiteral("192.168.1.40");
    request.Command = QStringLiteral("GET");
    request.Params = {QStringLiteral("deviceid=") + id,       QStringLiteral("wifi=74"),
                      QStringLiteral("vdd=") + vdd,           QStringLiteral("hsversion=1.2"),
                      QStringLiteral("devicename=") + name,   QStringLiteral("message=") + message,
                      QStringLiteral("status=%1").arg(status)};
    const TPreparedReport prepared = PrepareReport(request);
    window.Engine().Commands().StoreReport(request, prepared.Values, received);
}

}  // namespace

int main(int argc, char** argv) {
    // Counts the raw arguments before Qt has removed its own options, so a "-platform" on the
    // command line is refused as well; the platform has to come from the environment.
    if (argc != 2) {
        std::fprintf(stderr, "usage: larkwire-screenshots DIR\n");
        return 64;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dataDir;
    // Set before the application object and the windows exist, so that none of them can look up
    // the real folders first.
    qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
    TLarkwireApplication app(argc, argv);
    TQtDialogs dialogs;
    // The order of these objects matters at the end of main(): they are destroyed in reverse, so
    // the settings window goes before the main window it was given, and the dialogs outlast both.
    TFLarkwireServer window(dialogs, QString());
    window.State().Settings.WebServerPort = 0;
    TFEinstellungen settings(window.Engine(), window, dialogs, &window);
    window.SetSettingsWindow(&settings);
    window.resize(1430, 600);
    window.show();
    Settle(800);
    window.UpdateStatusBar();
    bool saved = Save(window, out + QStringLiteral("/first-start.png"));

    // One hour ago. The reports follow in rising order of time, the last one 3000 seconds later,
    // which is ten minutes before now.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    Arrive(window, QStringLiteral("tuer"), QStringLiteral("Haustuer"), QStringLiteral("Tür auf"), 2,
           QStringLiteral("3.21"), start);
    Arrive(window, QStringLiteral("wasser"), QStringLiteral("Keller"),
           QStringLiteral("Alles trocken"), 0, QStringLiteral("3.18"), start.addSecs(600));
    Arrive(window, QStringLiteral("tuer"), QStringLiteral("Haustuer"), QStringLiteral("Tür zu"), 2,
           QStringLiteral("3.20"), start.addSecs(900));
    // The only module without a name and the only one with a single report; the history picture
    // further down relies on that one report.
    Arrive(window, QStringLiteral("batt"), QString(), QStringLiteral("Batterie schwach"), 1,
           QStringLiteral("3.02"), start.addSecs(1800));
    Arrive(window, QStringLiteral("wasser"), QStringLiteral("Keller"),
           QStringLiteral("Wasser im Keller!"), 2, QStringLiteral("3.17"), start.addSecs(3000));
    window.ArrivalView().RefreshNow();
    window.TreeView1->setCurrentItem(window.TreeView1->topLevelItem(0));
    window.UpdateStatusBar();
    // Save() stands on the left so that it runs even after an earlier picture failed. With saved
    // first, the first failure would skip all the remaining pictures.
    saved = Save(window, out + QStringLiteral("/alle-eintraege.png")) && saved;

    // The mail of the water alarm was refused.
    const TDeviceData& keller =
        window.State().DatenBank[window.State().DatenBank.FindDevice(QStringLiteral("wasser"))];
    // The record is filled in by hand. Index 0 is the newest report, here the water alarm, and the
    // reference passed to PublishDelivery uses the same index, so that both mean the same report.
    TDeliveryRecord record;
    record.DeviceID = keller.DeviceID;
    record.DeviceName = keller.DeviceName;
    record.ReportReceived = keller.GetData[0].Received;
    record.Channel = TDeliveryChannel::Mail;
    record.Recipients = QStringLiteral("haus@example.org");
    record.Result = TDeliveryResult::Refused;
    record.Answer = QStringLiteral("451 4.3.0 Try again later");
    window.Engine().Commands().PublishDelivery(TRegisterCommands::RefOf(keller, 0), keller.Serial(),
                                               record);
    saved = Save(window, out + QStringLiteral("/failed-delivery.png")) && saved;

    window.State().Settings.NewModuleMailTo = {QStringLiteral("haus@example.org"),
                                               QStringLiteral("anna@example.org")};
    window.State().Settings.NewModulePush = true;
    // The controls are loaded after the state was changed, so that the picture shows the new
    // recipients and the push setting.
    settings.LoadControls(window.State().Settings);
    settings.PCEinstellungen->setCurrentWidget(settings.TSAlgemeines);
    settings.show();
    saved = Save(settings, out + QStringLiteral("/settings-algemeines.png")) && saved;
    settings.hide();

    TFErfassung editor(window.State(), dialogs, settings.EMailRecipients(), &window);
    window.SetEditorWindow(&editor);
    TDeviceData& device =
        window.State().DatenBank[window.State().DatenBank.FindDevice(QStringLiteral("wasser"))];
    // Must be queued before EditDevice(), which keeps control while the editor is up. After half a
    // second the timer takes the picture from within the editor's event loop, and reject() then
    // lets EditDevice() return.
    QTimer::singleShot(500, &editor, [&] {
        saved = Save(editor, out + QStringLiteral("/editor.png")) && saved;
        editor.reject();
    });
    editor.EditDevice(device);

    // The battery module has reported once: a point and a word instead of a line.
    const int batt = window.State().DatenBank.FindDevice(QStringLiteral("batt"));
    // The index in the register is used as the index of the child node, which works as long as the
    // tree lists the modules in the order of the register.
    window.TreeView1->setCurrentItem(window.TreeView1->topLevelItem(0)->child(batt));
    window.MIHistoryClick();
    if (TFVerlauf* history = window.HistoryWindow()) {
        history->resize(800, 520);
        saved = Save(*history, out + QStringLiteral("/history-one-reading.png")) && saved;
        history->hide();
    }

    window.MIOverviewClick();
    if (TFUebersicht* overview = window.OverviewWindow()) {
        overview->resize(900, 400);
        saved = Save(*overview, out + QStringLiteral("/overview.png")) && saved;
        overview->hide();
    }
    window.CloseWithoutQuestions();
    // Success means that every picture that was attempted has been written.
    return saved ? 0 : 1;
}
