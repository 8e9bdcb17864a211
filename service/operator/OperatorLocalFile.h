#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the running program leaves in its data folder for the owner's own tools (the command
// line's pair, clients and revoke; a window started on the same folder): where its operator
// port listens, the certificate to expect there, and the owner token. Readable by the user
// only, written at each start of the port, removed at its end. The token goes to that port
// on the machine itself and nowhere else.
struct TLocalOperator {
    int Port = 0;
    QByteArray Token;
    QString Fingerprint;
    qint64 Pid = 0;
    QString Instance;
};

QString LocalOperatorFile(const QString& dataDir);
bool WriteLocalOperator(const QString& dataDir, const TLocalOperator& local,
                        QString* error = nullptr);
// Nothing when the file is missing or not what WriteLocalOperator writes.
std::optional<TLocalOperator> ReadLocalOperator(const QString& dataDir);
void RemoveLocalOperator(const QString& dataDir);
