/*
 * Builds the service's JSON answers and reads single fields from request bodies. Refusals take the
 * same path as other answers, as an object holding `error`. A missing or mistyped text field reads
 * as empty, so callers must check for that.
 */
#include "ApiJson.h"

#include <chrono>
#include <ctime>

std::string JsonText(const json& value) {
  // Invalid UTF-8 is replaced; by default dump would throw on it.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(JsonText(body), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& why) {
  Answer(res, status, json{{"error", why}});
}

std::string LocalTimeText(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  char text[32] = "";
  if (localtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

int64_t WallClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Field(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ReadCount(const json& body, const char* key, int64_t fallback, int64_t most, int64_t& value) {
  value = fallback;
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    // Compared unsigned, before the conversion: 2^63 as an int64_t would be negative and pass as
    // small. Negative and fractional numbers fail below, being neither unsigned nor text.
    if (it->get<uint64_t>() > static_cast<uint64_t>(most)) return false;
    value = it->get<int64_t>();
    return true;
  }
  if (!it->is_string()) return false;
  const std::string text = it->get<std::string>();
  if (text.empty()) return true;
  if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoll(text);
  // `value` is already overwritten when this fails, so use it only after true.
  return value <= most;
}
