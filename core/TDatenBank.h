#pragma once

#include "core/TDeviceData.h"

#include <QString>

#include <memory>
#include <vector>

// The register: an ordered list of modules that owns them. Removing a module, clearing
// the register or destroying it destroys the modules.
class TDatenBank {
public:
    int Count() const { return static_cast<int>(m_devices.size()); }
    bool IsEmpty() const { return m_devices.empty(); }

    TDeviceData& operator[](int index) { return *m_devices.at(static_cast<size_t>(index)); }
    const TDeviceData& operator[](int index) const {
        return *m_devices.at(static_cast<size_t>(index));
    }

    // Appends at the end and returns the module now owned by the register.
    TDeviceData& Append(std::unique_ptr<TDeviceData> device);
    void Remove(int index);
    void Clear();
    // Removes the module at `index` and hands it over (nullptr for an index out of range): it
    // lives on until the caller lets it go.
    std::unique_ptr<TDeviceData> Take(int index);
    // Empties the register and hands its modules over, in register order.
    std::vector<std::unique_ptr<TDeviceData>> TakeAll();

    // Position of the module whose DeviceID equals `id` byte for byte; with several
    // such modules the last one; -1 when there is none.
    int FindDevice(const QString& id) const;
    int IndexOf(const TDeviceData* device) const;
    // The module with this serial, or nullptr once it has left the register.
    TDeviceData* FindBySerial(quint64 serial) const;

    auto begin() const { return m_devices.begin(); }
    auto end() const { return m_devices.end(); }

private:
    std::vector<std::unique_ptr<TDeviceData>> m_devices;
};
