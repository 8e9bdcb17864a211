#pragma once

#include "service/TRegisterCommands.h"
#include "ui/remote/TServiceLink.h"

#include <QObject>

#include <functional>

class TDialogs;
class TLarkwireEngine;
struct TSettingsData;

// The window attached to a running program: the register shown is that program's copy,
// loaded from its snapshot and kept up to date by its events, which reach the views as every
// change does; every command goes to the program and shows once its event comes back. The
// engine here runs none of its own work (no module port, journal, backups, mail).
class TAttachedService : public QObject, public TRemoteCommandSink {
    Q_OBJECT
public:
    TAttachedService(TLarkwireEngine& engine, TDialogs& dialogs, QObject* parent = nullptr);
    ~TAttachedService() override;

    void Attach(const TServiceAccess& access);
    TServiceLink& Link() { return *m_link; }
    const TServiceAccess& Access() const { return m_link->Access(); }

    // TRemoteCommandSink
    void Send(TAction action, TReportRef report, quint64 module,
              const TModuleFields& fields) override;

    // The settings window for the other program's settings: they are fetched, `edit` shows
    // them (true when the operator took them with OK, changing `settings`), and what was
    // taken is sent back. The password is sent only when it was typed anew.
    void EditSettings(std::function<bool(TSettingsData& settings)> edit);

    // What the role allows: reports (bedienen and up), modules and settings (verwalten).
    bool MayChangeReports() const;
    bool MayChangeModules() const;
    // Whether the program's module port listens (its port is the settings' WebServerPort).
    bool WebServiceActive() const { return m_webServiceActive; }

signals:
    // The connection's state changed (the status bar shows it); `text` says where and how.
    void StateChanged(TServiceLink::TState state, const QString& text);
    // The few settings the views need came from the program.
    void SettingsLoaded();

private:
    void TakeSnapshot(const QByteArray& file, const QByteArray& identities);
    void TakeEvent(const QByteArray& name, const QByteArray& data);
    void LoadSettings();

    TLarkwireEngine& m_engine;
    TDialogs& m_dialogs;
    TServiceLink* m_link;
    bool m_webServiceActive = true;
};
