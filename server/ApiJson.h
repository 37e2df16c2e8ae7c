// The JSON the service's API speaks: answers, refusals, and the fields and
// numbers read from a request's body. Plain C++ over nlohmann/json.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

using json = nlohmann::json;

// A value as JSON text, any bytes that are not UTF-8 replaced.
std::string JsonText(const json& value);
void Answer(httplib::Response& res, int status, const json& body);
// An error answer: {"error": why}.
void Refuse(httplib::Response& res, int status, const std::string& why);

// A moment as local time, YYYY-MM-DD HH:MM:SS.
std::string LocalTimeText(int64_t time);
// Seconds since the epoch now.
int64_t WallClock();

// The text of a body's field; empty when it is missing or not a text.
std::string Field(const json& body, const char* key);
// A whole number in a body, given as a number or as digits; false when it
// is neither, or over `most` (`value` is `fallback` when it is missing).
bool ReadCount(const json& body, const char* key, int64_t fallback, int64_t most, int64_t& value);
