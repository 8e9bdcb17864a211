#pragma once

#include <QString>

#include <vector>

class QIODevice;

// Writes the little-endian fields of a register file to a device. Small fields are
// collected in a buffer and go out in large blocks; large blocks are written straight from
// the caller's memory. The first failure sticks and later writes do nothing.
class TRegisterWriter {
public:
    explicit TRegisterWriter(QIODevice& device);
    TRegisterWriter(const TRegisterWriter&) = delete;
    TRegisterWriter& operator=(const TRegisterWriter&) = delete;

    void WriteUInt16(quint16 value);
    void WriteInt32(qint32 value);
    void WriteDouble(double value);
    void WriteBytes(const void* data, qint64 size);

    // Marks the stream as failed with a German reason, for checks made by the caller.
    void Fail(const QString& reason);

    // Hands the buffered bytes to the device; false once anything failed.
    bool Flush();
    bool Failed() const { return m_failed; }
    QString ErrorText() const { return m_error; }

private:
    void Put(const void* data, qint64 size);
    bool WriteToDevice(const char* data, qint64 size);

    QIODevice& m_device;
    std::vector<char> m_buffer;
    qint64 m_used = 0;
    bool m_failed = false;
    QString m_error;
};
