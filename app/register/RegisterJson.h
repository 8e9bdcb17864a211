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
