/*
 * Keeps the modules behind owning pointers in one vector, so taking one out shifts later positions
 * down while the remaining modules keep their addresses, and lookups scan linearly.
 */
#include "core/TDatenBank.h"

#include <utility>

TDeviceData& TDatenBank::Append(std::unique_ptr<TDeviceData> device) {
    m_devices.push_back(std::move(device));
    return *m_devices.back();
}

void TDatenBank::Remove(int index) {
    if (index < 0 || index >= Count())
        return;
    m_devices.erase(m_devices.begin() + index);
}

void TDatenBank::Clear() {
    m_devices.clear();
}

std::unique_ptr<TDeviceData> TDatenBank::Take(int index) {
    if (index < 0 || index >= Count())
        return nullptr;
    // Moved out before the erase, since erasing a slot that still owned the module would destroy
    // it.
    std::unique_ptr<TDeviceData> device = std::move(m_devices[static_cast<size_t>(index)]);
    m_devices.erase(m_devices.begin() + index);
    return device;
}

std::vector<std::unique_ptr<TDeviceData>> TDatenBank::TakeAll() {
    return std::exchange(m_devices, {});
}

int TDatenBank::FindDevice(const QString& id) const {
    // Searched backwards, so the first hit is the last duplicate: with ids A, B, A, looking for A
    // gives 2.
    for (int i = Count() - 1; i >= 0; --i)
        if (m_devices[static_cast<size_t>(i)]->DeviceID == id)
            return i;
    return -1;
}

int TDatenBank::IndexOf(const TDeviceData* device) const {
    for (int i = 0; i < Count(); ++i)
        if (m_devices[static_cast<size_t>(i)].get() == device)
            return i;
    return -1;
}

TDeviceData* TDatenBank::FindBySerial(quint64 serial) const {
    for (const auto& device : m_devices)
        if (device->Serial() == serial)
            return device.get();
    return nullptr;
}
