#pragma once

#include <nlohmann/json.hpp>

class TDeviceData;
struct TGetData;

// A device and a report as JSON objects, every stored field under its own name, in the
// order of the register file. Flags are booleans, texts strings, the report's Received
// the stored day count. Report texts are the stored bytes and need not be valid UTF-8:
// dump them with nlohmann::json::error_handler_t::replace.
nlohmann::ordered_json DeviceToJson(const TDeviceData& device);
nlohmann::ordered_json ReportToJson(const TGetData& report);

// The statistics of a device for `stats`: its identifier and name, how many reports it holds,
// the first and the last one's time (local, "2024-12-14T09:05:03"), the last voltage (null
// when unreadable) and Wi-Fi quality, and the day the voltage trend reaches VDDMin
// ("2025-01-05"); null wherever there is nothing to tell.
nlohmann::ordered_json DeviceStatsToJson(const TDeviceData& device);
